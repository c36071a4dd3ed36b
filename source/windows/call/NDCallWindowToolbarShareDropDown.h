#pragma once
// The call toolbar's share list: the application windows (not in screen-share mode), the
// screens, then a closing row ("Stop Sharing" or "Exit Screen Share Mode") and, for several
// windows shared at once, the start row. Built at every opening from a fresh share list, from
// the answer it was given while that exists, else from the system; a copy of that list goes to
// the controller. Built under the lock of the lists of available shares.

#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <functional>

#include "NDToolBarButtonDropDownItemList.h"

class NDScreenAppShareManager;

// Where the share list copies go: the program installs the controller's SetLastShareManager;
// without one the copy is dropped.
using NDLastShareManagerSink = std::function<void(QSharedPointer<NDScreenAppShareManager>)>;
void NDSetLastShareManagerSink(NDLastShareManagerSink sink);

class NDCallWindowToolbarShareDropDown : public NDToolBarButtonDropDownItemList
{
    Q_OBJECT

public:
    // The share id (decimal window or screen id, empty when nothing is shared) and the window
    // are the call window's and outlive the drop-down.
    NDCallWindowToolbarShareDropDown(QWidget* parent, const QString* currentShareId,
                                     QWidget* ownWindow, bool screenShareMode);

    // The answer the next opening lists; null clears it. Not owned: once it is deleted the list
    // comes from the system.
    void SetRequest(QObject* request);
    void SetupContent() override;

protected:
    // A fresh, empty share list; tests give one that lists "from the system" what they choose.
    virtual QSharedPointer<NDScreenAppShareManager> CreateShareList() const;

private:
    void AddApplicationRows(NDScreenAppShareManager& shares, bool multiShare, bool& anyChecked);

    const QString* currentShareId = nullptr;
    QWidget* ownWindow = nullptr;
    bool screenShareMode = false;
    QPointer<QObject> request;
};
