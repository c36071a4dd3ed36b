/*
 * Shows a message above a single button whose click is forwarded as a signal. The button starts
 * out emitting GoToDevices, and the first SetButtonText turns it into a Dismiss button for good.
 * The connection kept in buttonRole is what lets the old role be removed.
 */
#include "NDKioskDeviceWarningWindow.h"

#include <QLabel>
#include <QPushButton>

#include "NDTranslate.h"

NDKioskDeviceWarningWindow::NDKioskDeviceWarningWindow(QWidget* parent)
    : NDWindowWidget(parent),
      messageLabel(new QLabel(NDTranslate("TextLabel"), this)),
      actionButton(new QPushButton(NDTranslate("Devices..."), this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDKioskDeviceWarningWindow"));
    messageLabel->setObjectName(QStringLiteral("OutgoingCallText"));
    actionButton->setObjectName(QStringLiteral("AbortOKActionButton"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    buttonRole = connect(actionButton, &QPushButton::clicked, this,
                         &NDKioskDeviceWarningWindow::GoToDevices);
}

NDKioskDeviceWarningWindow::~NDKioskDeviceWarningWindow() = default;

void NDKioskDeviceWarningWindow::SetMessage(QString text)
{
    messageLabel->setText(text);
}

void NDKioskDeviceWarningWindow::SetButtonText(QString text)
{
    actionButton->setText(text);
    // Without this a click would emit GoToDevices as well as Dismiss. On a repeated call it drops
    // the earlier Dismiss connection, so one click still emits one signal.
    disconnect(buttonRole);
    buttonRole =
        connect(actionButton, &QPushButton::clicked, this, &NDKioskDeviceWarningWindow::Dismiss);
}

QString NDKioskDeviceWarningWindow::GetMessage() const
{
    return messageLabel->text();
}

QString NDKioskDeviceWarningWindow::GetButtonText() const
{
    return actionButton->text();
}
