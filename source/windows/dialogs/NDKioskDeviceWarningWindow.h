#pragma once
// The kiosk-mode alert: a frameless window kept on top with the branding image, one message and
// one button. It decides nothing: the controller sets the message (and, for its second role, the
// button caption) and connects the two signals. No close request closes it, whether from the
// window manager or a call to close(): its owner hides and deletes it. Every show centres it on
// the primary screen. GUI thread only.

#include "NDWindowWidget.h"

class QCloseEvent;
class QLabel;
class QPushButton;
class QShowEvent;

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

protected:
    void closeEvent(QCloseEvent* event) override;
    // Centres the window; the window base's placement from the settings does not run.
    void showEvent(QShowEvent* event) override;

private:
    QLabel* messageLabel;
    QPushButton* actionButton;
    QMetaObject::Connection buttonRole;
};
