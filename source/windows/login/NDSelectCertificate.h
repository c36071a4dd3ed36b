#pragma once
// The client-certificate selection dialog of a certificate sign-in: it lists what the platform's
// certificate service offers (each text a name, a line feed and a serial number), preselects the
// name chosen last (general/LastCertificate) and, on Continue, writes the choice into the sign-in,
// marks it confirmed and sends it on. The controller makes a new one for each sign-in held back
// for it and keeps only the latest. The dialog holds the sign-in until it has confirmed it: one
// never confirmed goes with the dialog, one sent on is no longer the dialog's. GUI thread only.

#include <QItemSelection>
#include <QPointer>
#include <QStringList>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class NDRequestResponseLogin;
class QLabel;
class QListWidget;
class QPushButton;

class NDSelectCertificate : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDSelectCertificate(QWidget* parent, NDWindowOwner* controller, NDRequestResponseLogin* login);
    ~NDSelectCertificate() override;

    // Null once the sign-in is gone or sent on.
    NDRequestResponseLogin* GetLoginRequest() const { return login.data(); }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    // Continue: nothing without a current entry with a name.
    void OnContinue();
    void handleSelectionChanged(QItemSelection selected);

private:
    void BuildForm();

    QPointer<NDRequestResponseLogin> login;
    // The second line of each entry's certificate text, in list order.
    QStringList serials;
    QListWidget* certificates = nullptr;
    QPushButton* continueButton = nullptr;
    QLabel* serialLabel = nullptr;
};
