#pragma once
// The web-proxy credentials dialog: shown when a sign-in or a guest join by link failed because
// the web proxy asked for credentials; when it closes it hands the waiting request back to the
// controller, which sends it again or answers it as failed. It holds that request guarded, not
// owned. The controller makes it once, without parent, and keeps it for the rest of the run. GUI
// thread only.

#include <QPointer>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

class NDWebProxyWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDWebProxyWindow(QWidget* parent, NDController* controller, NDRequestResponse* request);
    ~NDWebProxyWindow() override;

    // The request of this showing, the one handed back when the dialog closes.
    void SetRequest(NDRequestResponse* request);
    // Null once that request is gone.
    NDRequestResponse* GetRequest() const { return request.data(); }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void WebProxyWindowDone(NDRequestResponse* request);

public Q_SLOTS:
    // Takes the answer over; it is freed here.
    void OnResult(NDRequestResponse* response);

private:
    QPointer<NDRequestResponse> request;
};
