#include "NDDelayedResponse.h"

#include <QMutex>
#include <QTimer>
#include <atomic>

#include "NDLockGuard.h"

namespace
{
QMutex& CompletionMutex()
{
    static QMutex mutex;
    return mutex;
}

std::atomic<int> g_pendingAddShares{0};
}  // namespace

NDDelayedResponse::NDDelayedResponse(NDDelayedResponseTarget* delayedTarget,
                                     SmartNDPendingResponse delayedItem, int delayMs,
                                     QObject* parent)
    : QObject(parent), target(nullptr)
{
    SetItem(std::move(delayedItem));
    SetTarget(delayedTarget);
    QTimer::singleShot(delayMs, this, &NDDelayedResponse::OnCompete);
}

NDDelayedResponse::~NDDelayedResponse() = default;

SmartNDPendingResponse NDDelayedResponse::GetItem() const
{
    LockButAutoUnlock guard;
    guard.Lock(&itemLock, false);
    return item;
}

void NDDelayedResponse::SetItem(SmartNDPendingResponse value)
{
    LockButAutoUnlock guard;
    guard.Lock(&itemLock, true);
    item = std::move(value);
}

NDDelayedResponseTarget* NDDelayedResponse::GetTarget() const
{
    LockButAutoUnlock guard;
    guard.Lock(&targetLock, false);
    return target;
}

void NDDelayedResponse::SetTarget(NDDelayedResponseTarget* value)
{
    LockButAutoUnlock guard;
    guard.Lock(&targetLock, true);
    target = value;
}

void NDDelayedResponse::OnCompete()
{
    QMutexLocker locker(&CompletionMutex());
    const int pending = GetPendingCount();
    SmartNDPendingResponse pendingItem = GetItem();
    if (NDDelayedResponseTarget* bridge = GetTarget())
        bridge->OnDelayedAddShare(pendingItem, pending);
    ReleasePending();
    completed = true;
    deleteLater();
}

NDDelayedResponseAddShare::NDDelayedResponseAddShare(NDDelayedResponseTarget* target,
                                                     SmartNDPendingResponse item, int delayMs,
                                                     QObject* parent)
    : NDDelayedResponse(target, std::move(item), delayMs, parent)
{
    g_pendingAddShares.fetch_add(1);
}

NDDelayedResponseAddShare::~NDDelayedResponseAddShare()
{
    if (!HasCompleted())
        ReleasePending();
}

int NDDelayedResponseAddShare::PendingAddShares()
{
    return g_pendingAddShares.load();
}

int NDDelayedResponseAddShare::GetPendingCount()
{
    return PendingAddShares();
}

int NDDelayedResponseAddShare::ReleasePending()
{
    return g_pendingAddShares.fetch_sub(1) - 1;
}
