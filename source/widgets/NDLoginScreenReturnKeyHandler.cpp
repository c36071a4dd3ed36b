/*
 * Filters key presses so that Return emits a signal, which is wired to the target by slot name at
 * run time.
 */
#include "NDLoginScreenReturnKeyHandler.h"

#include <QEvent>
#include <QKeyEvent>

NDLoginScreenReturnKeyHandler::NDLoginScreenReturnKeyHandler(QObject* target) : QObject(nullptr)
{
    connect(this, SIGNAL(ReturnKeyPressed()), target, SLOT(OnReturnKeyPressed()));
}

bool NDLoginScreenReturnKeyHandler::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return)
    {
        emit ReturnKeyPressed();
        // True ends delivery here, so the field never receives this Return.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
