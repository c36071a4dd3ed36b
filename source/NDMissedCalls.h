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
    NDMissedCalls(QWidget* parent, NDController* controller);
    ~NDMissedCalls() override;

    void LoadMissedCalls();

public Q_SLOTS:
    void clearMissedCallsList();

private:
    QScopedPointer<Ui::NDMissedCalls> ui;
};

// Hides the missed-calls window held for the controller, if any, builds a new one (no parent,
// the controller as owner) in its place, shows it and raises it; returns it. The window is held
// by a child object of the controller, so it goes with the controller. Without a controller
// nothing is shown (null). Until the controller holds its missed-calls window itself, the
// incoming-call window shows the list through this.
NDMissedCalls* NDShowMissedCallsWindow(NDController* controller);
