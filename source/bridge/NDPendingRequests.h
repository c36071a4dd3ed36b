#pragma once
// The client bridge's two waiting lists.
//
// NDPendingRequests: the typed work items that the bridge's handlers queue with SwitchToUi and the
// bridge drains on its own thread, oldest first. Each item owns a copy of its payload.
//
// NDPendingRequestRegistry: portal requests whose paged answers are still to come, found again by
// request id. Entries age on a monotonic clock (a wall-clock time of day would make an entry made
// before midnight look younger than zero, keep it, and hold up the expiry until the next day).
//
// Every operation of both holds the list's own mutex for its whole duration, so either may be
// used from any thread; the bridge uses them on its own thread.

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "NDPendingResponse.h"

namespace NDPendingRequestsDefs
{
enum RequestType
{
    DoFullLogin = 0,
    DoGetPortalFeatures = 1,
    DoGetLayout = 2,
    DoGetSelfView = 3,
    DoRemoveShare = 4,
    DoAddShare = 5,
    DoConferenceActive = 6,
    DoConferenceCleared = 7,
    DoGridLayout = 9,
    DoPreferredLayout = 10,
    DoExternalLoginStarted = 11,
    DoSubscribing = 12,
    DoStartCallAttemptTimer = 13,
    DoDeviceChanged = 14,
    DoDelayedJoinAsUser = 15,
    DoAlarmUpdate = 16,
    DoGetVisibleAttendees = 17,
    DoGetLayoutLater = 18,
    DoGetAttendeesFromPortal = 19,
    DoGetConferenceId = 20,
    DoRetryPortalFeatures = 21,
    // One past the last type: the size of the bridge's action table.
    RequestTypeCount = 22,
};
}  // namespace NDPendingRequestsDefs

class NDPendingRequests
{
public:
    NDPendingRequests() = default;
    NDPendingRequests(const NDPendingRequests&) = delete;
    NDPendingRequests& operator=(const NDPendingRequests&) = delete;

    // Appends an item with a copy of size bytes of data (none when size is 0).
    void Add(int type, int value, const void* data, int size);
    // The oldest item, removed; null when the list is empty.
    SmartNDPendingResponse TakeFirst();
    int Count() const;
    bool Contains(int type) const;

private:
    mutable QMutex mutex;
    QList<SmartNDPendingResponse> items;
};

class NDPendingRequest
{
public:
    NDPendingRequest(int32_t operation, int32_t kind, int32_t requestId, QString key,
                     int64_t createdMs, int32_t extra);

    int32_t GetOperation() const { return operation; }
    int32_t GetKind() const { return kind; }
    int32_t GetRequestId() const { return requestId; }
    QString GetKey() const { return key; }
    // Milliseconds of the registry's clock.
    int64_t GetCreated() const { return createdMs; }
    int32_t GetExtra() const { return extra; }

private:
    int32_t operation;
    int32_t kind;
    int32_t requestId;
    QString key;
    int64_t createdMs;
    int32_t extra;
};

class NDPendingRequestRegistry
{
public:
    // clockMs: a monotonic clock in milliseconds (the program's is the steady clock); entries
    // older than maxAgeMs are dropped by the next Add.
    NDPendingRequestRegistry(std::function<int64_t()> clockMs, int64_t maxAgeMs);
    NDPendingRequestRegistry(const NDPendingRequestRegistry&) = delete;
    NDPendingRequestRegistry& operator=(const NDPendingRequestRegistry&) = delete;

    // Drops expired entries from the front, then appends a new one stamped now.
    void Add(int32_t operation, int32_t kind, int32_t requestId, const QString& key, int32_t extra);
    // The last entry with the id, removed (earlier ones with the same id stay); null when none.
    QSharedPointer<NDPendingRequest> Take(int32_t requestId);
    int Count() const;

private:
    mutable QMutex mutex;
    std::function<int64_t()> clockMs;
    int64_t maxAgeMs;
    std::vector<QSharedPointer<NDPendingRequest>> entries;
};

// The steady clock in milliseconds.
int64_t NDMonotonicMs();
