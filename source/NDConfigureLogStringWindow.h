#pragma once
// The log-filter dialog, opened by a hidden key combination of the configuration window: it sends
// a log-control request with the filter the user types. The controller makes it once, without
// parent, and keeps it for the rest of the run. GUI thread only.

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

class NDConfigureLogStringWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDConfigureLogStringWindow(QWidget* parent, NDController* controller);
    ~NDConfigureLogStringWindow() override;

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    // Takes the answer over; it is freed here.
    void OnResponse(NDRequestResponse* response);
};
