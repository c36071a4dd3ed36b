#pragma once
// The developer settings, opened by a hidden key combination of the configuration window. The
// controller makes the dialog once, without parent, and keeps it for the rest of the run. GUI
// thread only.

#include "NDControlledWindowWidget.h"

class NDDevSettings : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDDevSettings(QWidget* parent, NDController* controller);
    ~NDDevSettings() override;
};
