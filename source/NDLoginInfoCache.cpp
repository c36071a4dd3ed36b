/*
 * Keeps its own copies of the login history from an answer, guarded by a read-write lock. Fill
 * replaces the whole list, so a pointer got from At is valid only until the next Fill or the
 * destruction of the cache.
 */
#include "NDLoginInfoCache.h"

#include "NDRequestResponsePortalHistory.h"

NDLoginInfoCache::NDLoginInfoCache(NDRequestResponsePortalHistory* answer, QObject* parent)
    : QObject(parent)
{
    if (answer != nullptr)
        Fill(answer);
}

NDLoginInfoCache::~NDLoginInfoCache()
{
    QWriteLocker locker(&lock);
    qDeleteAll(entries);
    entries.clear();
}

void NDLoginInfoCache::Fill(NDRequestResponsePortalHistory* answer)
{
    QWriteLocker locker(&lock);
    qDeleteAll(entries);
    entries.clear();
    // Null items are skipped, so Count can be smaller than the history and later entries move up.
    for (const QSharedPointer<NDLoginInfo>& item : answer->GetHistory())
        if (item)
            entries.append(new NDLoginInfo(item->GetPortal(), item->GetUserName()));
}

NDLoginInfo* NDLoginInfoCache::At(int index)
{
    QReadLocker locker(&lock);
    if (index < 0 || index >= entries.size())
        return nullptr;
    return entries.at(index);
}

int NDLoginInfoCache::Count()
{
    QReadLocker locker(&lock);
    return int(entries.size());
}
