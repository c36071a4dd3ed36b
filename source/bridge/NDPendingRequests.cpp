#include "NDPendingRequests.h"

#include <QMutexLocker>
#include <chrono>
#include <utility>

void NDPendingRequests::Add(int type, int value, const void* data, int size)
{
    auto item = SmartNDPendingResponse::create(type, value, data, size);
    QMutexLocker locker(&mutex);
    items.append(std::move(item));
}

SmartNDPendingResponse NDPendingRequests::TakeFirst()
{
    QMutexLocker locker(&mutex);
    if (items.isEmpty())
        return {};
    return items.takeFirst();
}

int NDPendingRequests::Count() const
{
    QMutexLocker locker(&mutex);
    return static_cast<int>(items.size());
}

bool NDPendingRequests::Contains(int type) const
{
    QMutexLocker locker(&mutex);
    for (const SmartNDPendingResponse& item : items)
        if (item->GetType() == type)
            return true;
    return false;
}

NDPendingRequest::NDPendingRequest(int32_t operation, int32_t kind, int32_t requestId, QString key,
                                   int64_t createdMs, int32_t extra)
    : operation(operation),
      kind(kind),
      requestId(requestId),
      key(std::move(key)),
      createdMs(createdMs),
      extra(extra)
{
}

NDPendingRequestRegistry::NDPendingRequestRegistry(std::function<int64_t()> clockMs,
                                                   int64_t maxAgeMs)
    : clockMs(std::move(clockMs)), maxAgeMs(maxAgeMs)
{
}

void NDPendingRequestRegistry::Add(int32_t operation, int32_t kind, int32_t requestId,
                                   const QString& key, int32_t extra)
{
    QMutexLocker locker(&mutex);
    const int64_t now = clockMs();
    size_t expired = 0;
    while (expired < entries.size() && now - entries[expired]->GetCreated() > maxAgeMs) ++expired;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(expired));
    entries.push_back(
        QSharedPointer<NDPendingRequest>::create(operation, kind, requestId, key, now, extra));
}

QSharedPointer<NDPendingRequest> NDPendingRequestRegistry::Take(int32_t requestId)
{
    QMutexLocker locker(&mutex);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        if ((*it)->GetRequestId() != requestId)
            continue;
        QSharedPointer<NDPendingRequest> found = *it;
        entries.erase(std::next(it).base());
        return found;
    }
    return {};
}

int NDPendingRequestRegistry::Count() const
{
    QMutexLocker locker(&mutex);
    return static_cast<int>(entries.size());
}

int64_t NDMonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
