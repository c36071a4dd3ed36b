#pragma once
// The small window shown while the client signs in: the branding logo, "Starting up…" and a
// Cancel button. Cancel abandons the sign-in: the window sends the logout request, asks for the
// login window and closes (it is hidden, not destroyed). The window stays above the others and
// is shown without taking the keyboard focus.
//
// The controller makes the one instance on first use (no parent), connects SendRequest (it takes
// ownership of every request) and SigShowLoginWindow, and shows and hides it as the sign-in goes.
// GUI thread only.

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class QLabel;
class QPushButton;

class NDLoggingInWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDLoggingInWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDLoggingInWindow() override;

    // Applies the accessible name and the two texts again; the title stays as the window set it.
    void LocalizeUI() override;

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void SigShowLoginWindow();

public Q_SLOTS:
    void OnCancel();

private:
    QPushButton* cancelButton;
    QWidget* logo;
    QLabel* prompt;
};
