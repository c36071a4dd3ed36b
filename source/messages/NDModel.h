#pragma once
// The base of the list models that the list-view contexts show: a QObject without parent that
// counts and clears its items, with one non-recursive mutex for models whose items another thread
// reads. Models live on the GUI thread.

#include <QMutex>
#include <QObject>

class NDModel : public QObject
{
    Q_OBJECT

public:
    NDModel();
    ~NDModel() override;

    virtual int GetCount() = 0;
    // Removes every item.
    virtual void Clear() = 0;

    void Lock();
    void Unlock();

protected:
    QMutex mutex;
};
