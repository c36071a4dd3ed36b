/*
 * Copies the portal and user name of remembered sign-ins into entries the cache owns. Fill swaps
 * the whole list under the write lock, while At, Count and IndexOf take the read lock, each for
 * its own call only. A pointer from At therefore lasts until the next Fill, unless the caller
 * holds GetLock around its use.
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

// The answer must not be null here; the constructor checks that before it calls.
void NDLoginInfoCache::Fill(NDRequestResponsePortalHistory* answer)
{
    QWriteLocker locker(&lock);
    qDeleteAll(entries);
    entries.clear();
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

int NDLoginInfoCache::IndexOf(const QString& portal, const QString& userName,
                              const QString& password)
{
    QReadLocker locker(&lock);
    const QString wantedPortal = portal.toLower();
    const QString wantedUser = userName.toLower();
    const QString wantedPassword = password.toLower();
    // Fill keeps duplicates, so the lowest matching index is returned.
    for (int i = 0; i < int(entries.size()); ++i)
    {
        const NDLoginInfo* entry = entries.at(i);
        if (entry != nullptr && entry->GetUserName().toLower() == wantedUser &&
            entry->GetPassword().toLower() == wantedPassword &&
            entry->GetPortal().toLower() == wantedPortal)
            return i;
    }
    return -1;
}
