/*
 * Builds a fixed-size window with one label and one button, placed by coordinates instead of a
 * layout. A click runs the slot, which only emits ButtonClicked, so its meaning is left to the
 * listener.
 */
#include "NDWorkingIndicationAndCancelWindow.h"

#include <QLabel>
#include <QPushButton>

#include "NDTranslate.h"

NDWorkingIndicationAndCancelWindow::NDWorkingIndicationAndCancelWindow(QWidget* parent)
    : NDWindowWidget(parent),
      message(new QLabel(NDTranslate("TextLabel"), this)),
      actionButton(new QPushButton(NDTranslate("APP_STRINGS_PDB_CANCEL"), this))
{
    setObjectName(QStringLiteral("NDWorkingIndicationAndCancelWindow"));
    SetSaveWindowBounds(false);
    // Replaces the whole flag set, so flags set earlier are dropped.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(357, 397);
    message->setObjectName(QStringLiteral("Message"));
    // Spans x 16 to 339 of the 357 wide window; without word wrap, text wider than 323 pixels is
    // cut.
    message->setGeometry(16, 274, 323, 33);
    message->setAlignment(Qt::AlignCenter);
    actionButton->setObjectName(QStringLiteral("AbortOKActionButton"));
    actionButton->setGeometry(122, 336, 120, 40);
    // The slot's name also fits connectSlotsByName; calling that too would emit ButtonClicked
    // twice for each click.
    connect(actionButton, &QPushButton::clicked, this,
            &NDWorkingIndicationAndCancelWindow::on_AbortOKActionButton_clicked);
}

NDWorkingIndicationAndCancelWindow::~NDWorkingIndicationAndCancelWindow() = default;

void NDWorkingIndicationAndCancelWindow::SetMessage(QString text)
{
    message->setText(text);
}

void NDWorkingIndicationAndCancelWindow::SetButtonText(QString text)
{
    actionButton->setText(text);
}

QString NDWorkingIndicationAndCancelWindow::GetMessage() const
{
    return message->text();
}

void NDWorkingIndicationAndCancelWindow::on_AbortOKActionButton_clicked()
{
    emit ButtonClicked();
}
