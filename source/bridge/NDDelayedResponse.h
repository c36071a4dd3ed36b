#pragma once
// A work item handed back to the client bridge after a delay, on the thread that made it (the
// bridge's, from its event loop). Today's one kind waits before an added remote share is acted on,
// so the bridge sees how many such adds are still waiting behind it.

#include <QObject>
#include <QReadWriteLock>

#include "NDPendingResponse.h"

// What the bridge offers the delayed items.
class NDDelayedResponseTarget
{
public:
    virtual ~NDDelayedResponseTarget() = default;
    // pendingCount counts the add-share delays started and not yet completed, this one included.
    virtual void OnDelayedAddShare(SmartNDPendingResponse item, int pendingCount) = 0;
};

class NDDelayedResponse : public QObject
{
    Q_OBJECT

public:
    // Starts a single-shot timer of delayMs on the calling thread; the target is not owned.
    NDDelayedResponse(NDDelayedResponseTarget* target, SmartNDPendingResponse item, int delayMs,
                      QObject* parent);
    ~NDDelayedResponse() override;

    SmartNDPendingResponse GetItem() const;
    void SetItem(SmartNDPendingResponse item);
    NDDelayedResponseTarget* GetTarget() const;
    void SetTarget(NDDelayedResponseTarget* target);

    virtual int GetPendingCount() = 0;
    virtual int ReleasePending() = 0;

protected:
    bool HasCompleted() const { return completed; }

public slots:
    // Runs once, when the timer fires: hands the item and the pending count to the target, releases
    // its place in the count and deletes itself later. Completions of all items are serialised.
    void OnCompete();

private:
    SmartNDPendingResponse item;
    mutable QReadWriteLock itemLock;
    NDDelayedResponseTarget* target;
    mutable QReadWriteLock targetLock;
    bool completed = false;
};

class NDDelayedResponseAddShare : public NDDelayedResponse
{
    Q_OBJECT

public:
    NDDelayedResponseAddShare(NDDelayedResponseTarget* target, SmartNDPendingResponse item,
                              int delayMs, QObject* parent);
    // One destroyed before its timer fired gives its place in the count back.
    ~NDDelayedResponseAddShare() override;

    // The add-share items constructed and not yet completed.
    static int PendingAddShares();
    int GetPendingCount() override;
    int ReleasePending() override;
};
