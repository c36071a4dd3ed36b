/*
 * Builds the alert in code, with logo, message and button at fixed places inside one client
 * widget, and passes clicks on without acting on them. The button is wired straight to a signal,
 * GoToDevices at first and Dismiss once SetButtonText has run; the stored connection makes that
 * swap possible. Close events are refused and show events centre the window again.
 */
#include "NDKioskDeviceWarningWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "NDTranslate.h"
#include "NDWidget.h"

NDKioskDeviceWarningWindow::NDKioskDeviceWarningWindow(QWidget* parent) : NDWindowWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDKioskDeviceWarningWindow"));
    resize(400, 228);
    setMinimumSize(400, 228);
    // The width is fixed, but the height may be 228 or 229.
    setMaximumSize(400, 229);
    setWindowTitle(NDTranslate("Kiosk Mode Alert"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("CallWindowClient"));
    client->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(client);
    actionButton = new QPushButton(client);
    actionButton->setObjectName(QStringLiteral("AbortOKActionButton"));
    actionButton->setGeometry(140, 180, 120, 40);
    actionButton->setText(NDTranslate("Devices..."));
    messageLabel = new QLabel(client);
    messageLabel->setObjectName(QStringLiteral("OutgoingCallText"));
    messageLabel->setGeometry(20, 90, 361, 71);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    // Shown until SetMessage replaces it.
    messageLabel->setText(NDTranslate("TextLabel"));
    auto* logo = new NDImageWidget(client);
    logo->setObjectName(QStringLiteral("NabroLogo"));
    logo->setGeometry(130, 20, 151, 50);
    logo->setMinimumSize(151, 50);
    logo->setMaximumSize(151, 50);

    // Replaces the flags as a whole, so any set by the base class must be repeated here to
    // survive. Changing flags hides a visible window, so this belongs before the first show.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    buttonRole = connect(actionButton, &QPushButton::clicked, this,
                         &NDKioskDeviceWarningWindow::GoToDevices);
    logo->SetImage(QStringLiteral(":/images/FavoritesWindow/popup_nabro.png"));
}

NDKioskDeviceWarningWindow::~NDKioskDeviceWarningWindow() = default;

void NDKioskDeviceWarningWindow::SetMessage(QString text)
{
    messageLabel->setText(text);
}

void NDKioskDeviceWarningWindow::SetButtonText(QString text)
{
    actionButton->setText(text);
    // Without this a click would emit both signals. On a repeated call it cuts the earlier Dismiss
    // connection, so a click still emits Dismiss once.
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

void NDKioskDeviceWarningWindow::closeEvent(QCloseEvent* event)
{
    // The alert stays until its cause is gone or the user acts on its button.
    event->ignore();
}

void NDKioskDeviceWarningWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    NDCenterOnPrimaryScreen(this);
}
