#pragma once
// The status window: a list of the notices the client library reports (user messages, device
// selection changes). The controller makes it on first use, without parent, keeps it for the rest
// of the run and hands it each notice through OnAppendMessage. GUI thread only.

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

class NDStatusWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDStatusWindow(QWidget* parent, NDController* controller);
    ~NDStatusWindow() override;

public Q_SLOTS:
    // Takes the notice over; it is freed when the slot returns. A null notice is ignored.
    void OnAppendMessage(NDRequestResponse* response);
};
