#include "NDCallWindow.h"

#include "NDRequestResponse.h"
#include "NDRequestTypes.h"
#include "ui_NDCallWindow.h"

NDCallWindow::NDCallWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDCallWindow)
{
    ui->setupUi(this);
    // The client library draws into this window by its id.
    ui->VideoContent->setAttribute(Qt::WA_NativeWindow);
}

NDCallWindow::~NDCallWindow()
{
    delete ui;
}

QWidget* NDCallWindow::GetVideoWidget() const
{
    return ui->VideoContent;
}

QRect NDCallWindow::GetVideoWidgetGeometry() const
{
    return ui->VideoContent->geometry();
}

bool NDCallWindow::IsInSingleScreenShareMode() const
{
    return singleScreenShareMode;
}

// The toolbars come with the window's conference states.
void NDCallWindow::ShowFloatingToolbar() {}

void NDCallWindow::OnFrameworkResize(uint, uint) {}

void NDCallWindow::OnHideToolbarsWhenConfigurationShown() {}

void NDCallWindow::OnHideMuteToolbarsWhenWindowDeactivate() {}

void NDCallWindow::OnResponse(NDRequestResponse* response)
{
    // The controller frees a room-lock message once every window has seen it.
    if (response != nullptr && response->GetRequestType() != ND_REQUEST_TYPE_ROOM_LOCK)
        delete response;
}

void NDCallWindow::OnKeyPressedOnVideoRenderWindow() {}
