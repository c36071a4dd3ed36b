#include "NDLoggingInWindow.h"

NDLoggingInWindow::NDLoggingInWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDLoggingInWindow"));
}

NDLoggingInWindow::~NDLoggingInWindow() = default;
