/*
 * Keeps what the call window must remember between events, and translates between the rows of the
 * layout menu and participant limits. Each remembered value has a lock of its own, taken with true
 * to write and false to read, so a single value can be used from several threads, but two values
 * read one after the other need not belong together. Getters hand out shared pointers: the object
 * stays alive for the caller even after a setter has replaced it.
 */
#include "NDCallWindowState.h"

#include "NDLockGuard.h"
#include "NDRequestResponseScreenSharingAction.h"

NDLayoutLimitTable::NDLayoutLimitTable()
{
    // The order is the row order, counted from 1: limit 0 is row 1, 9 is row 10, 12 is row 11 and
    // 16 is row 12.
    for (int limit : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16})
    {
        limitSet.insert(limit);
        limits.append(limit);
    }
}

int NDLayoutLimitTable::GetLimitForRow(int row) const
{
    // Row 0, the automatic one, has no entry in the table and gives kNone, as does row 13.
    if (row < 1 || row > limits.size())
        return kNone;
    return limits[row - 1];
}

int NDLayoutLimitTable::GetRowForLimit(int limit) const
{
    if (limit == kAutomaticLimit)
        return 0;
    const int index = int(limits.indexOf(limit));
    // A limit outside the table, such as 10, gives kNone.
    return index < 0 ? kNone : index + 1;
}

bool NDLayoutLimitTable::HasLimit(int limit) const
{
    return limitSet.contains(limit);
}

// The call window's reaction to a new top window comes with its share handling.
void NDCallWindowChangeListener::OnWindowChanged(NDTopScreenWindowPtr&) {}

NDCallWindowState::NDCallWindowState(NDCallWindow* window)
{
    SetTopWindowMonitor(NDCreateWindowWatcher());
    SetCurrentTopWindow(NDTopScreenWindowPtr());
    // Locked by hand because the listener has no setter here. The two setters above take their own
    // locks.
    LockButAutoUnlock guard;
    guard.Lock(&windowChangeListenerLock, true);
    windowChangeListener = QSharedPointer<NDCallWindowChangeListener>::create(window);
}

QSharedPointer<QRect> NDCallWindowState::GetPreviousGeometry() const
{
    LockButAutoUnlock guard;
    guard.Lock(&previousGeometryLock, false);
    return previousGeometry;
}

void NDCallWindowState::SetPreviousGeometry(QSharedPointer<QRect> geometry)
{
    LockButAutoUnlock guard;
    guard.Lock(&previousGeometryLock, true);
    previousGeometry = geometry;
}

void NDCallWindowState::SavePreviousGeometry(const QRect& geometry)
{
    // Stores a new rectangle, so a pointer fetched earlier keeps the old values.
    SetPreviousGeometry(QSharedPointer<QRect>::create(geometry.x(), geometry.y(), geometry.width(),
                                                      geometry.height()));
}

QSharedPointer<NDRequestResponseScreenSharingAction> NDCallWindowState::GetLastShareList() const
{
    LockButAutoUnlock guard;
    guard.Lock(&lastShareListLock, false);
    return lastShareList;
}

void NDCallWindowState::SetLastShareList(QSharedPointer<NDRequestResponseScreenSharingAction> list)
{
    LockButAutoUnlock guard;
    guard.Lock(&lastShareListLock, true);
    lastShareList = list;
}

QSharedPointer<NDWindowWatcher> NDCallWindowState::GetTopWindowMonitor() const
{
    LockButAutoUnlock guard;
    guard.Lock(&topWindowMonitorLock, false);
    return topWindowMonitor;
}

void NDCallWindowState::SetTopWindowMonitor(QSharedPointer<NDWindowWatcher> monitor)
{
    LockButAutoUnlock guard;
    guard.Lock(&topWindowMonitorLock, true);
    topWindowMonitor = monitor;
}

NDTopScreenWindowPtr NDCallWindowState::GetCurrentTopWindow() const
{
    LockButAutoUnlock guard;
    guard.Lock(&currentTopWindowLock, false);
    return currentTopWindow;
}

void NDCallWindowState::SetCurrentTopWindow(NDTopScreenWindowPtr window)
{
    LockButAutoUnlock guard;
    guard.Lock(&currentTopWindowLock, true);
    currentTopWindow = window;
}

QSharedPointer<NDWindowChangeListener> NDCallWindowState::GetWindowChangeListener() const
{
    LockButAutoUnlock guard;
    guard.Lock(&windowChangeListenerLock, false);
    return windowChangeListener;
}
