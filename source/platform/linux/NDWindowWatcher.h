#pragma once
// The watcher of the window on top of the screen, which an application share follows. On this
// platform nothing reports a change of the top window: Start, Stop and Poll have no effect and
// the listener handed to Start is never called.

#include <QSharedPointer>

class NDWindowChangeListener;

class NDWindowWatcher
{
public:
    NDWindowWatcher() = default;
    virtual ~NDWindowWatcher() = default;

    // The listener stays the caller's; a watcher that does report must call it on the GUI thread
    // and not after Stop.
    virtual void Start(NDWindowChangeListener* listener);
    virtual void Stop();
    // One look at the top window, from the call window's share timer.
    virtual void Poll();
};

QSharedPointer<NDWindowWatcher> NDCreateWindowWatcher();
