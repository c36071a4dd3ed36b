#pragma once
// The call statistics window. GUI thread only.

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

class NDCallStatisticsWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDCallStatisticsWindow(QWidget* parent, NDController* controller);
    ~NDCallStatisticsWindow() override;

Q_SIGNALS:
    void SendRequest(NDRequestResponse* request);

public Q_SLOTS:
    // Takes the answer over.
    void OnResponse(NDRequestResponse* response);
};
