#pragma once
// The missed-calls window: lists the stored missed calls and invitations (group "NDMissedCalls",
// key "missedcalls", entries joined by ";", newest first), as they were when the window was
// built, with Clear All, which empties the store (the key keeps the empty text) and the list.
// GUI thread only.

#include <QScopedPointer>

#include "NDControlledWindowWidget.h"

namespace Ui
{
class NDMissedCalls;
}

class NDMissedCalls : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDMissedCalls(QWidget* parent, NDWindowOwner* controller);
    ~NDMissedCalls() override;

    void LoadMissedCalls();

public Q_SLOTS:
    void clearMissedCallsList();

private:
    QScopedPointer<Ui::NDMissedCalls> ui;
};

// The controller's missed-calls window shown anew (its owner's ShowMissedCallsWindow), which
// the controller holds; null without a controller.
NDMissedCalls* NDShowMissedCallsWindow(NDWindowOwner* controller);
