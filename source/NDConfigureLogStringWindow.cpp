#include "NDConfigureLogStringWindow.h"

#include "NDRequestResponse.h"

NDConfigureLogStringWindow::NDConfigureLogStringWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDConfigureLogStringWindow"));
}

NDConfigureLogStringWindow::~NDConfigureLogStringWindow() = default;

void NDConfigureLogStringWindow::OnResponse(NDRequestResponse* response)
{
    delete response;
}
