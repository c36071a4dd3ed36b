#pragma once
// RuxTransaction: one request/response exchange of the protocol stack, seen from one side. A
// request transaction is a request this side sends: it waits for the response, is retransmitted on
// unreliable transports and reports its outcome once to its callback. A response transaction is a
// request the peer sent: it waits for the application's answer, sends it and, on unreliable
// transports, keeps the sent text so that a repeated request is answered again until the peer
// acknowledges it.
//
// Ownership: transactions are made only by their RuxTransactionManager, reference counted, and
// freed with the last reference; the manager's table holds the first one. Each holds the written
// XML of its own request or response element.
//
// Threads: events arrive from receive threads, timer threads and application threads. Every field
// is guarded by the transaction's recursive lock; the completion callback, timer stops, table
// removals and the manager's send callback run after it is released, so a callback may call back
// into the stack. The callback runs at most once, with a null response when the request timed out,
// could not be connected or sent, or the manager shut down. A request that its sender was handed
// (RuxRemoteEntitySendRequest answered it) gets its callback exactly once, even when the manager
// shuts down while the request is still being handed to a packet; one that its sender was refused
// never gets it.

#include "RuxMutex.h"
#include "RuxPacket.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTimer.h"
#include "RuxTypes.h"

typedef uint32_t RuxTransactionId;
struct RuxTransaction;
struct RuxTransactionManager;

typedef void (*RuxTransactionCallback)(RuxTransaction* transaction, const RuxResponse* response,
                                       void* userData);

// State numbers; they appear in the log and are part of the interface.
enum RuxTransactionState : uint32_t
{
    RUX_TRANSACTION_REQUEST_CREATED = 0,
    RUX_TRANSACTION_REQUEST_WAIT_CONNECT = 1,
    RUX_TRANSACTION_REQUEST_QUEUED = 2,
    RUX_TRANSACTION_REQUEST_SENT = 3,
    RUX_TRANSACTION_REQUEST_DUE = 4,
    RUX_TRANSACTION_RESPONSE_RECEIVED = 5,
    RUX_TRANSACTION_RESPONSE_IN_APPLICATION = 6,
    RUX_TRANSACTION_RESPONSE_WAIT_CONNECT = 7,
    RUX_TRANSACTION_RESPONSE_QUEUED = 8,
    RUX_TRANSACTION_RESPONSE_SENT = 9,
    RUX_TRANSACTION_RESPONSE_DUE = 10,
    RUX_TRANSACTION_RESPONSE_ACKED = 11,
    RUX_TRANSACTION_FINISHED = 12,
};

struct RuxTransaction
{
    RuxMutex lock;
    RuxString text;
    RuxTransactionId id;
    bool request;
    uint32_t state;
    int32_t references;
    RuxTimer* timer;
    RuxTransactionManager* manager;
    // The manager's, kept here: the last reference may go after the manager itself (an event that
    // empties the table lets the owner, and the manager in it, go before the event is done).
    RuxAllocator* allocator;
    RuxTime created;
    uint32_t sendCount;
    RuxTransactionCallback callback;
    void* callbackData;
    RuxTime firstSend;
    // A request that the manager's shutdown finished before its sender reported where it went: the
    // sender's report still decides whether the callback runs (below).
    bool endedBeforeHandOver;
};
typedef RuxTransaction* RuxTransactionPtr;

// Null when the lock or the text cannot be made (nothing is left behind).
RuxTransaction* RuxTransactionConstruct(RuxTransaction* transaction, RuxTransactionId id,
                                        bool request, RuxTransactionManager* manager);
void RuxTransactionAddReference(RuxTransaction* transaction);
// Frees the transaction (back to its manager's allocator) with the last reference, which needs
// neither the manager nor its owner to be alive.
void RuxTransactionRemoveReference(RuxTransaction* transaction);
RuxTransactionId RuxTransactionGetId(const RuxTransaction* transaction);
bool RuxTransactionIsRequest(const RuxTransaction* transaction);
uint32_t RuxTransactionGetState(RuxTransaction* transaction);
void RuxTransactionSetCallback(RuxTransaction* transaction, RuxTransactionCallback callback,
                               void* userData);
// The application will not answer a received request (state 6 only).
void RuxTransactionIgnore(RuxTransaction* transaction);

// ---- Events (reported by the remote entity, the manager and the timer) ----
// A request with this id arrived; true: hand it to the application.
bool RuxTransactionOnRcvdRequest(RuxTransaction* transaction);
// A response with this id arrived; true: acknowledge it.
bool RuxTransactionOnRcvdResponse(RuxTransaction* transaction, const RuxResponse* response);
void RuxTransactionOnRcvdResponseAck(RuxTransaction* transaction);
void RuxTransactionQueued(RuxTransaction* transaction);
void RuxTransactionSent(RuxTransaction* transaction);
void RuxTransactionSendFailed(RuxTransaction* transaction);
// The tunnel's report on a packet that held the element.
void RuxTransactionSendAcked(RuxTransaction* transaction, bool success);
void RuxTransactionWaitConnected(RuxTransaction* transaction);
void RuxTransactionOnConnectComplete(RuxTransaction* transaction, bool success);
void RuxTransactionOnManagerShutdown(RuxTransaction* transaction);
// Timer callback; the user data is the transaction.
void RuxTransactionProcessTimer(RuxTimer* timer, void* transaction);
