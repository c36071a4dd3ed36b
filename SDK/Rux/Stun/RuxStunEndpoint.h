#pragma once
// RuxStunEndpoint: STUN client and server on one transport socket. It sends requests as client
// transactions (retransmitted over unreliable transports, timed out after 7.9 s), matches responses
// by transaction id and checks their MESSAGE-INTEGRITY, sends responses and indications, answers
// malformed requests with an error response by itself, hands every other arriving packet to its
// user (STUN messages to the message callback, anything else to the data callback), and keeps one
// record (RuxStunConnection) per transport connection, cutting STUN messages out of byte streams.
//
// Threads: receiver callbacks arrive on the socket's loop thread, retransmissions on the timer
// manager's thread, and the user calls from its own threads. One recursive mutex serialises the
// transaction table, the framing modes and the sending paths. User callbacks run with it released
// (so they may call back into the endpoint), except that a framer switch delivers the packets the
// old framer still holds while the switching caller holds it.
//
// Media path: a datagram that cannot be a STUN message (shorter than a STUN header, or its first
// two bits set) reaches the data callback in place, without the mutex, the callback guard, a copy
// or a transport connection. It is admitted by the `closing` flag instead of the guard; the memory
// it touches stays alive because stopping the socket (in Destruct) waits for a running receive.
//
// Ownership: the endpoint and the transport socket live in the user's storage; the endpoint starts
// the socket with its receiver at construction and stops it at destruction. Connection records
// come from the endpoint's allocator. Destruct waits for receiver and timer callbacks running on
// other threads; it must not be called from inside one of the endpoint's callbacks (a connection
// may be closed from inside its own). Messages use the category "RuxStun".

#include <unordered_map>

#include "RuxAllocator.h"
#include "RuxCallbackGuard.h"
#include "RuxDataBuffer.h"
#include "RuxMutex.h"
#include "RuxStdAllocator.h"
#include "RuxStreamFramer.h"
#include "RuxString.h"
#include "RuxStunMessage.h"
#include "RuxStunStreamFramer.h"
#include "RuxTime.h"
#include "RuxTimer.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"

struct RuxStunEndpoint;
struct RuxStunConnection;

// How a request ended without a response (and why RuxStunEndpointSendRequest refused one).
#define RUX_STUN_ENDPOINT_REQUEST_STATUS_LIST(X)                        \
    X(RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout, 0, "Timeout")           \
    X(RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError, 1, "NetworkError") \
    X(RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped, 2, "Stopped")           \
    X(RUX_STUN_ENDPOINT_REQUEST_STATUS_Destroyed, 3, "Destroyed")       \
    X(RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent, 4, "NotSent")

enum RuxStunEndpointRequestStatus : int32_t
{
#define RUX_STUN_ENDPOINT_REQUEST_STATUS_ENUM(name, value, text) name = value,
    RUX_STUN_ENDPOINT_REQUEST_STATUS_LIST(RUX_STUN_ENDPOINT_REQUEST_STATUS_ENUM)
#undef RUX_STUN_ENDPOINT_REQUEST_STATUS_ENUM
};

// The status's name for log lines ("Timeout", ...); "Invalid request status" for any other value.
const char* RuxStunEndpointRequestStatusGetName(RuxStunEndpointRequestStatus status);

// ---- User callbacks (each gets the endpoint first) ----
// A request or indication arrived (transaction user data null), or a response matched an
// outstanding request (that request's user data). The endpoint destroys the message afterwards.
typedef void (*RuxStunEndpointMessageCallback)(RuxStunEndpoint* endpoint,
                                               const RuxStunMessage* message,
                                               const RuxDataBuffer* received,
                                               RuxStunConnection* connection,
                                               void* connectionUserData, void* transactionUserData,
                                               const RuxTransportPacketInfo* packetInfo);
// A packet that is not a STUN message (or a malformed message that is not a request).
typedef void (*RuxStunEndpointDataCallback)(RuxStunEndpoint* endpoint, const uint8_t* data,
                                            size_t length, RuxStunConnection* connection,
                                            void* connectionUserData,
                                            const RuxTransportPacketInfo* packetInfo);
// A request ended without a response: Timeout, NetworkError (after one transmission), Stopped or
// Destroyed.
typedef void (*RuxStunEndpointRequestFailedCallback)(RuxStunEndpoint* endpoint,
                                                     RuxStunEndpointRequestStatus status,
                                                     void* transactionUserData);
// A listening socket accepted a connection; answers its user data, null refuses it. The callback
// may give the connection a framer (RuxStunEndpointSetConnectionFramer).
typedef void* (*RuxStunEndpointNewConnectionCallback)(RuxStunEndpoint* endpoint,
                                                      RuxStunConnection* connection);
typedef void (*RuxStunEndpointConnectCompleteCallback)(RuxStunEndpoint* endpoint,
                                                       RuxStunConnection* connection,
                                                       void* connectionUserData, bool success);
// The connection closed, or its data could not be unframed.
typedef void (*RuxStunEndpointConnectionClosedCallback)(RuxStunEndpoint* endpoint,
                                                        RuxStunConnection* connection,
                                                        void* connectionUserData);

// Framing modes of a connection record.
enum
{
    RUX_STUN_CONNECTION_MODE_UNCHOSEN = 0,     // stream whose framer is not chosen yet
    RUX_STUN_CONNECTION_MODE_DATAGRAM = 1,     // connectionless transport: a datagram is a packet
    RUX_STUN_CONNECTION_MODE_PACKET = 2,       // packet-oriented transport
    RUX_STUN_CONNECTION_MODE_USER_FRAMER = 3,  // the user's framer
    RUX_STUN_CONNECTION_MODE_STUN_FRAMER = 4,  // the record's own RuxStunStreamFramer
    RUX_STUN_CONNECTION_MODE_CLOSED = 5,
};

// The endpoint's record of one transport connection. For datagrams the callbacks get a temporary
// record (mode 1, user data null, `source` set) that is valid only during the call; a response
// sent through it goes to the datagram's source. The temporary record of a datagram that cannot be
// STUN (media) gets its transport connection only when something is sent through it, so reading
// media costs no connection: its `connection` is null until then, and the source is `source`.
struct RuxStunConnection
{
    RuxTransportConnection* connection;
    const RuxTransportAddress* source;  // the datagram's source (temporary records only), else null
    void* userData;
    RuxDataBuffer receiveBuffer;  // framed bytes until a packet is complete
    int32_t mode;
    RuxCallbackGuard guard;
    RuxStreamFramer* framer;  // the user's framer, or ownFramer's base
    RuxStunStreamFramer ownFramer;
    RuxStunEndpoint* endpoint;
    bool closeWhenLeft;  // closed from inside one of its callbacks: freed when that one returns
};

// One outstanding client transaction.
struct RuxStunClientState
{
    RuxTimer timer;    // the retransmission step; user data = this state
    RuxTime deadline;  // monotonic; accumulates the waits
    RuxDataBuffer transactionId;
    RuxDataBuffer requestBytes;
    RuxString password;  // key for checking responses; empty: no check
    RuxStunConnection* connection;
    int32_t retransmissionCount;  // transmissions made
    RuxStunEndpoint* endpoint;
    void* userData;
    bool stopping;
};

namespace rux::detail
{
// Transaction table: the states stay where they were made until they are taken out of the table.
struct StunTransactionKey
{
    uint8_t bytes[RUX_STUN_TRANSACTION_ID_SIZE_];
    bool operator==(const StunTransactionKey& other) const;
};
struct StunTransactionKeyHash
{
    size_t operator()(const StunTransactionKey& key) const;
};
struct StunClientStateSlot
{
    RuxStunClientState state;
    bool constructed = false;
    StunClientStateSlot() = default;
    StunClientStateSlot(const StunClientStateSlot&) = delete;
    StunClientStateSlot& operator=(const StunClientStateSlot&) = delete;
    ~StunClientStateSlot();
};
using StunTransactionTable =
    std::unordered_map<StunTransactionKey, StunClientStateSlot, StunTransactionKeyHash,
                       std::equal_to<StunTransactionKey>,
                       RuxStdAllocator<std::pair<const StunTransactionKey, StunClientStateSlot>>>;
}  // namespace rux::detail

struct RuxStunEndpoint
{
    RuxMutex mutex;
    RuxTransport* transport;
    RuxTransportSocket* transportSocket;
    RuxTransportReceiver receiver;
    bool requireCookie;
    RuxCallbackGuard guard;
    // Set when Destruct begins: datagrams are no longer delivered. Read and written only through
    // std::atomic_ref (the endpoint lives in unions of its users, which need a trivial member).
    bool closing;
    RuxString password;  // key of the integrity of the error responses the endpoint sends itself
    RuxStunEndpointMessageCallback messageCallback;
    RuxStunEndpointDataCallback dataCallback;
    RuxStunEndpointRequestFailedCallback requestFailedCallback;
    RuxStunEndpointNewConnectionCallback newConnectionCallback;
    RuxStunEndpointConnectCompleteCallback connectCompleteCallback;
    RuxStunEndpointConnectionClosedCallback connectionClosedCallback;
    rux::detail::StunTransactionTable* transactions;
    RuxTimerManager* timerManager;
    void* userData;
    RuxAllocator* allocator;
};

// Starts the socket with the endpoint's receiver. password (null or 0: empty) keys the integrity of
// error responses the endpoint sends by itself. dataCallback and the three connection callbacks
// may be null. Null (nothing left) on failure.
RuxStunEndpoint* RuxStunEndpointConstruct(
    RuxStunEndpoint* endpoint, RuxTransport* transport, RuxTransportSocket* transportSocket,
    bool requireCookie, const uint8_t* password, size_t passwordLength,
    RuxStunEndpointMessageCallback messageCallback, RuxStunEndpointDataCallback dataCallback,
    RuxStunEndpointRequestFailedCallback requestFailedCallback,
    RuxStunEndpointNewConnectionCallback newConnectionCallback,
    RuxStunEndpointConnectCompleteCallback connectCompleteCallback,
    RuxStunEndpointConnectionClosedCallback connectionClosedCallback, RuxTimerManager* timerManager,
    void* userData, RuxAllocator* allocator);
// Stops the socket; every transaction still outstanding ends with Destroyed.
void RuxStunEndpointDestruct(RuxStunEndpoint* endpoint);
// Sends a request (already carrying its attributes and integrity) as a client transaction.
// password: key for checking the response's integrity (empty: no check). False with *status
// NotSent (not a request, resources, its transaction id already outstanding) or NetworkError (the
// first transmission failed; no callback follows).
bool RuxStunEndpointSendRequest(RuxStunEndpoint* endpoint, const RuxStunMessage* request,
                                RuxStunConnection* connection, const uint8_t* password,
                                size_t passwordLength, void* userData,
                                RuxStunEndpointRequestStatus* status);
// One immediate extra transmission; the schedule stays, the transmission counts.
bool RuxStunEndpointRetransmitRequest(RuxStunEndpoint* endpoint,
                                      const RuxDataBuffer* transactionId);
// Ends one transaction with Stopped / every transaction (false when there was none).
bool RuxStunEndpointStopRequest(RuxStunEndpoint* endpoint, const RuxDataBuffer* transactionId);
bool RuxStunEndpointStopAllRequests(RuxStunEndpoint* endpoint);
// Success or error responses only; rememberResponse must be false.
bool RuxStunEndpointSendResponse(RuxStunEndpoint* endpoint, const RuxStunMessage* response,
                                 RuxStunConnection* connection, bool rememberResponse);
bool RuxStunEndpointSendIndication(RuxStunEndpoint* endpoint, const RuxStunMessage* indication,
                                   RuxStunConnection* connection);
// Non-STUN bytes (media): refused while the connection uses no framer or the own STUN framer.
bool RuxStunEndpointSendData(RuxStunEndpoint* endpoint, const void* data, size_t length,
                             RuxStunConnection* connection);
bool RuxStunEndpointSendDataMsg(RuxStunEndpoint* endpoint, const RuxTransportBuffer* buffers,
                                size_t count, RuxStunConnection* connection);
// A record of a new transport connection to remote, framed by framer (null: by the transport's
// nature, or the own STUN framer on streams). Null when the address belongs to a transport of
// another type or the connection cannot be made; *connectionStatus gets the transport's state.
RuxStunConnection* RuxStunEndpointOpenConnection(RuxStunEndpoint* endpoint,
                                                 const RuxTransportAddress* remote,
                                                 RuxStreamFramer* framer, void* userData,
                                                 int32_t* connectionStatus);
// A request still outstanding on the connection ends with NetworkError at its next transmission
// (on a reliable transport, sent once, with Timeout at its end).
void RuxStunEndpointCloseConnection(RuxStunEndpoint* endpoint, RuxStunConnection* connection);
// Switches the framing of a stream connection (null: the own STUN framer); packets the old framer
// still holds are processed first (from inside a callback of the connection, a user framer's
// running parse delivers them once the callback returns). The start of a packet the old framer
// never finished is dropped.
bool RuxStunEndpointSetConnectionFramer(RuxStunEndpoint* endpoint, RuxStunConnection* connection,
                                        RuxStreamFramer* framer);
void* RuxStunEndpointGetUserData(RuxStunEndpoint* endpoint);
