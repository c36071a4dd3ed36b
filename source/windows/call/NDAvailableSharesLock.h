#pragma once
// The one lock of the lists of available shares: the building of the share and toggle-share
// drop-downs' rows and the call window's changes of its map of remote shares take it, each
// through a QMutexLocker around the whole change. All of them run in this process, so a lock of
// the process is enough; one shared between processes would also tie together two programs of
// the same user.

#include <QMutex>

// Process-wide and not recursive; the same mutex from every thread.
QMutex& NDAvailableSharesLock();
