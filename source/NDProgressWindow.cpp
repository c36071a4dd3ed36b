/*
 * Relays percentages and the Cancel press as signals; a stored message becomes the title at the
 * next show.
 */
#include "NDProgressWindow.h"

#include <QShowEvent>

NDProgressWindow::NDProgressWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
}

NDProgressWindow::~NDProgressWindow() = default;

void NDProgressWindow::OnProgressUpdate(int progress)
{
    emit ProgressUpdate(progress);
}

void NDProgressWindow::OnHide(int)
{
    hide();
}

void NDProgressWindow::OnCancelPressed()
{
    // Set before the emit, so directly connected slots already see IsCancelled() true.
    cancelled = true;
    emit CancelPressed();
}

void NDProgressWindow::showEvent(QShowEvent* event)
{
    // Every download starts not cancelled.
    cancelled = false;
    // An empty message leaves the earlier title standing.
    if (!message.isEmpty())
        setWindowTitle(message);
    event->accept();
}
