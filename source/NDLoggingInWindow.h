#pragma once
// The small window shown while the client signs in to the portal, with a Cancel button that
// aborts the sign-in. The controller makes it once, without parent, shows and hides it as the
// sign-in goes, and keeps it for the rest of the run. GUI thread only.

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

class NDLoggingInWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDLoggingInWindow(QWidget* parent, NDController* controller);
    ~NDLoggingInWindow() override;

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void SigShowLoginWindow();
};
