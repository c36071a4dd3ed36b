#pragma once
// The client-certificate selection dialog of a certificate sign-in: the user picks the
// certificate and the dialog sends the sign-in on, confirmed. The controller makes a new one for
// each sign-in held back for it and keeps only the latest. The dialog holds the sign-in until it
// has confirmed it: one never confirmed goes with the dialog. GUI thread only.

#include <QPointer>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class NDRequestResponseLogin;

class NDSelectCertificate : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDSelectCertificate(QWidget* parent, NDController* controller, NDRequestResponseLogin* login);
    ~NDSelectCertificate() override;

    // Null once the sign-in is gone.
    NDRequestResponseLogin* GetLoginRequest() const { return login.data(); }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

private:
    QPointer<NDRequestResponseLogin> login;
};
