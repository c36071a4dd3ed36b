/*
 * Frees every response handed to its slot without reading it, so callers must not touch it
 * afterwards.
 */
#include "NDCallStatisticsWindow.h"

#include "NDRequestResponse.h"

NDCallStatisticsWindow::NDCallStatisticsWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
}

NDCallStatisticsWindow::~NDCallStatisticsWindow() = default;

void NDCallStatisticsWindow::OnResponse(NDRequestResponse* response)
{
    delete response;
}
