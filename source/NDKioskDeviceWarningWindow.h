#pragma once
// The kiosk-mode alert: a frameless window kept on top that says a kiosk device was lost and
// offers the device settings. Its owner shows, hides and deletes it. GUI thread only.

#include "NDWindowWidget.h"

class QLabel;
class QPushButton;

class NDKioskDeviceWarningWindow : public NDWindowWidget
{
    Q_OBJECT

public:
    explicit NDKioskDeviceWarningWindow(QWidget* parent);
    ~NDKioskDeviceWarningWindow() override;

    void SetMessage(QString text);
    // Gives the button its caption and its second role: from now on a click emits Dismiss()
    // only.
    void SetButtonText(QString text);
    // Internal, for tests: what the window shows.
    QString GetMessage() const;
    QString GetButtonText() const;

Q_SIGNALS:
    void GoToDevices();
    void Dismiss();

private:
    QLabel* messageLabel;
    QPushButton* actionButton;
    QMetaObject::Connection buttonRole;
};
