#pragma once
// RuxTransactionManager: the transactions of one remote entity, in two tables (requests this side
// sent, keyed by its own ids; requests the peer sent, keyed by the peer's ids). It creates
// transactions on demand, remembers the ids of acknowledged responses until they expire so that
// late repeats are recognised, keeps its owner alive while either table has entries, counts what
// happens in a RuxTransactionStatistics record and derives retransmission timeouts from a smoothed
// round-trip estimate.
//
// The owner (the remote entity) is reached through RuxTransactionManagerOwner: `send` has a
// transaction sent again (it receives one reference of its own to keep or drop), `addReference`
// and `removeReference` keep the owner alive while a table is not empty. They are called without
// any table lock held, except addReference (lock order: table, then the owner's).
//
// Acknowledged ids are purged when a request or ack from the peer arrives and, so that an idle
// entity is not kept alive past their expiry, by a timer at the earliest expiry.
//
// Threads: any. Two table locks, a statistics lock and each transaction's lock; a table lock may be
// held while a transaction's lock is taken, never the reverse. Round-trip messages use the
// category "RuxProtocolStackRtt".

#include <unordered_map>
#include <vector>

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxProtocolStackParameters.h"
#include "RuxStdAllocator.h"
#include "RuxTimer.h"
#include "RuxTransaction.h"

struct RuxTransactionStatistics
{
    uint32_t connections;
    uint32_t connectionFailures;
    uint32_t requestsSent;
    uint32_t requestsResent;
    uint32_t requestResends;
    uint32_t requestSendFailures;
    uint32_t responsesReceived;
    uint32_t requestsTimedOut;
    int64_t roundTripAverage;    // ns
    int64_t roundTripDeviation;  // ns
    bool estimateInitialised;
    uint32_t requestsReceived;
    uint32_t responsesSent;
    uint32_t responsesResent;
    uint32_t responseResends;
    uint32_t responseSendFailures;
    uint32_t responsesAcked;
    uint32_t responsesTimedOut;
    uint32_t requestsIgnored;
    uint32_t requestsUnanswered;
};

RuxTransactionStatistics* RuxTransactionStatisticsConstruct(RuxTransactionStatistics* statistics);
// One random byte, 0 to 255, for the spread of retransmission timeouts.
typedef uint8_t (*RuxRandomByteFunction)(void* data);
// Counts a response; a valid sample (ns) updates the smoothed average and deviation.
void RuxTransactionStatisticsResponseReceived(RuxTransactionStatistics* statistics, bool valid,
                                              RuxTime sample);
// The timeout before the next send of a request. A retransmission doubles the average (at most
// 60 s) and draws the base between the old and the doubled average with the random byte.
RuxTime RuxTransactionStatisticsGetRetransTimeout(RuxTransactionStatistics* statistics,
                                                  const RuxProtocolStackParameters* parameters,
                                                  bool first, RuxRandomByteFunction randomByte,
                                                  void* randomData);

struct RuxTransactionManagerOwner
{
    bool (*send)(RuxTransaction* transaction, void* userData);
    void (*addReference)(void* userData);
    void (*removeReference)(void* userData);
    void* userData;
};

struct RuxAckedResponse
{
    RuxTransactionId id;
    RuxTime expiry;
};

using RuxTransactionMap =
    std::unordered_map<RuxTransactionId, RuxTransaction*, std::hash<RuxTransactionId>,
                       std::equal_to<RuxTransactionId>,
                       RuxStdAllocator<std::pair<const RuxTransactionId, RuxTransaction*>>>;
using RuxAckedResponseHeap = std::vector<RuxAckedResponse, RuxStdAllocator<RuxAckedResponse>>;

struct RuxTransactionTable
{
    RuxMutex lock;
    RuxSemaphore empty;  // held while the table has entries
    RuxRawStorage<RuxTransactionMap> map;
    uint32_t count;  // entries, acknowledged ids included
    bool shutdown;
};

struct RuxTransactionManager
{
    RuxTransactionTable requests;
    RuxTransactionTable responses;
    RuxRawStorage<RuxAckedResponseHeap> acked;  // min-heap on expiry; under the responses lock
    RuxTimer purgeTimer;                        // at the earliest expiry of the heap
    RuxMutex statisticsLock;
    RuxTransactionStatistics statistics;
    const RuxProtocolStackParameters* parameters;
    RuxTimerManager* timerManager;
    RuxAllocator* allocator;
    RuxTransactionManagerOwner owner;
    RuxRandomByteFunction randomByte;  // null: RuxRandomGetBytes
    void* randomData;
    bool stopped;
};

// Null on failure (nothing left behind).
RuxTransactionManager* RuxTransactionManagerConstruct(RuxTransactionManager* manager,
                                                      const RuxProtocolStackParameters* parameters,
                                                      RuxTimerManager* timerManager,
                                                      RuxAllocator* allocator,
                                                      const RuxTransactionManagerOwner* owner);
// Only after RuxTransactionManagerStop.
void RuxTransactionManagerDestruct(RuxTransactionManager* manager);
// Finishes every transaction (callbacks of pending requests get none), forgets acknowledged ids
// and returns when both tables are empty. Idempotent.
void RuxTransactionManagerStop(RuxTransactionManager* manager);
// The transaction with one reference for the caller, or null (shut down, not found, or an
// acknowledged id).
RuxTransaction* RuxTransactionManagerGetTransaction(RuxTransactionManager* manager,
                                                    RuxTransactionId id, bool request, bool create);
void RuxTransactionManagerRemoveTransaction(RuxTransactionManager* manager,
                                            RuxTransaction* transaction);
void RuxTransactionManagerClearResponse(RuxTransactionManager* manager, RuxTransaction* transaction,
                                        RuxTime expiry);
void RuxTransactionManagerRemoveExpiredResponses(RuxTransactionManager* manager);
void RuxTransactionManagerGetStatistics(RuxTransactionManager* manager,
                                        RuxTransactionStatistics* statistics);
// Entries of a table (acknowledged ids included).
uint32_t RuxTransactionManagerGetCount(RuxTransactionManager* manager, bool request);
// Test seam: the source of the random byte of retransmission timeouts.
void RuxTransactionManagerSetRandomSource(RuxTransactionManager* manager,
                                          RuxRandomByteFunction randomByte, void* data);

// ---- Recorders (each under the statistics lock) ----
void RuxTransactionManagerConnectionMade(RuxTransactionManager* manager);
void RuxTransactionManagerConnectionFailed(RuxTransactionManager* manager);
void RuxTransactionManagerRequestSent(RuxTransactionManager* manager, uint32_t sendNumber);
void RuxTransactionManagerRequestSendFailed(RuxTransactionManager* manager);
void RuxTransactionManagerRequestTimedOut(RuxTransactionManager* manager);
void RuxTransactionManagerResponseReceived(RuxTransactionManager* manager, bool valid,
                                           RuxTime sample);
void RuxTransactionManagerRequestReceived(RuxTransactionManager* manager);
void RuxTransactionManagerResponseSent(RuxTransactionManager* manager, uint32_t sendNumber);
void RuxTransactionManagerResponseSendFailed(RuxTransactionManager* manager);
void RuxTransactionManagerResponseAcked(RuxTransactionManager* manager);
void RuxTransactionManagerResponseTimedOut(RuxTransactionManager* manager);
void RuxTransactionManagerRequestIgnored(RuxTransactionManager* manager);
void RuxTransactionManagerRequestUnanswered(RuxTransactionManager* manager);
RuxTime RuxTransactionManagerGetRetransTimeout(RuxTransactionManager* manager, bool first);
// The manager's send callback: the owner sends the transaction again.
void RuxTransactionManagerSend(RuxTransactionManager* manager, RuxTransaction* transaction);

// Log categories of the module (registered by RuxProtocolStackInitialize; -1 before).
RuxLogCategory RuxProtocolStackGetLogCategory(void);       // "RuxProtocolStack"
RuxLogCategory RuxProtocolStackGetStatsLogCategory(void);  // "RuxProtocolStackStats"
RuxLogCategory RuxProtocolStackGetRttLogCategory(void);    // "RuxProtocolStackRtt"
