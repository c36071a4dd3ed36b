#pragma once
// The records of the client and its transactions, shared by the client and the transaction
// operations of this module.

#include <atomic>
#include <unordered_map>

#include "AppNcapClient.h"
#include "NCAPParser.h"
#include "RuxQueue.h"
#include "RuxStdAllocator.h"
#include "RuxThread.h"

struct AppNcapTransaction
{
    AppNcapClient* client;
    AppNcapTransactionId id;  // RequestID, IndicationID, or 0 for an extension message
    NCAP20Message* request;   // owned
    uint32_t kind;            // AppNcapTransactionKind
    NCAP20Message* response;  // owned; null until built or received
    RuxTimer* timer;          // only while a sent request waits for its response
};

struct AppNcapIdHash
{
    size_t operator()(AppNcapTransactionId id) const noexcept { return id; }
};

using AppNcapTransactionMap =
    std::unordered_map<AppNcapTransactionId, AppNcapTransaction*, AppNcapIdHash,
                       std::equal_to<AppNcapTransactionId>,
                       RuxStdAllocator<std::pair<const AppNcapTransactionId, AppNcapTransaction*>>>;

struct AppNcapClient
{
    char channelName[APP_NCAP_CHANNEL_NAME_MAX + 1];
    AppNcapEventCallback eventCallback;
    AppNcapSendCallback sendCallback;
    void* userData;
    // Read by every queueing thread, written by the owner and by the NCAP thread as it ends.
    std::atomic<bool> running;
    RuxQueue queue;
    RuxThread thread;
    bool threadConstructed;
    AppNcapTransactionId lastTransactionId;  // NCAP thread only
    AppNcapTransactionMap* map;              // NCAP thread only (and Stop after it ended)
    RuxTimerManager* timerManager;
    RuxAllocator* allocator;
};

// A transaction record from the client's allocator with every field set; null when it cannot be
// allocated.
AppNcapTransaction* AppNcapTransactionAllocate(AppNcapClient* client, AppNcapTransactionId id,
                                               NCAP20Message* request, uint32_t kind);
// Releases the messages, the timer and the record (no map change).
void AppNcapTransactionRelease(AppNcapTransaction* transaction);
// Root storage for a message from the allocator, and its release before construction.
NCAP20Message* AppNcapMessageAllocate(RuxAllocator* allocator);
void AppNcapMessageFree(NCAP20Message* storage, RuxAllocator* allocator);
// The name of a kind in log lines ("" for kinds 0, 1 and 10 and unknown kinds).
const char* AppNcapTransactionKindName(uint32_t kind);
