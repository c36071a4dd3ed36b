#pragma once
// The portals and accounts this machine signed in with before, as the login window offers them:
// a list built from a portal-history answer, guarded by its own lock so that any thread may read
// it. It never holds a password.

#include <QList>
#include <QObject>
#include <QReadWriteLock>

#include "NDLoginInfo.h"

class NDRequestResponsePortalHistory;

class NDLoginInfoCache : public QObject
{
    Q_OBJECT

public:
    // Empty without an answer; the caller keeps the answer.
    NDLoginInfoCache(NDRequestResponsePortalHistory* answer, QObject* parent);
    ~NDLoginInfoCache() override;

    // One entry per remembered sign-in of the answer, in its order; the password stays empty.
    void Fill(NDRequestResponsePortalHistory* answer);
    // The entry, owned by the cache; null for an index outside the list.
    NDLoginInfo* At(int index);
    int Count();
    // The first entry whose portal, user name and password equal the texts, each compared in lower
    // case; -1 for none.
    int IndexOf(const QString& portal, const QString& userName, const QString& password);
    // Held for reading across several calls by a caller; the same thread may read-lock again.
    QReadWriteLock* GetLock() { return &lock; }

private:
    QReadWriteLock lock{QReadWriteLock::Recursive};
    QList<NDLoginInfo*> entries;
};
