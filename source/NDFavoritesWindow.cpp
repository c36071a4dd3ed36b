#include "NDFavoritesWindow.h"

#include <QCloseEvent>

#include "NDCustomizationManager.h"
#include "NDRequestResponse.h"
#include "NDRequestTypes.h"

NDFavoritesWindow::NDFavoritesWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
}

NDFavoritesWindow::~NDFavoritesWindow() = default;

void NDFavoritesWindow::PrepareAfterLogin(NDRequestResponseLogin* login)
{
    Q_UNUSED(login);
    UpdatePortalLabel();
}

void NDFavoritesWindow::UpdatePortalLabel()
{
    NDController* owner = GetController();
    if (owner == nullptr)
        return;
    QString portal = owner->GetLoggedPortal();
    portal.remove(QStringLiteral("http://"), Qt::CaseSensitive);
    portal.remove(QStringLiteral("https://"), Qt::CaseSensitive);
    const QString host = portal.split(QLatin1Char('/'), Qt::KeepEmptyParts).first();
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark() + QStringLiteral(" ") +
                   QStringLiteral(" - ") + owner->GetDisplayName() + QStringLiteral(" - ") + host);
}

void NDFavoritesWindow::HandleManualUpdateCheck(NDRequestResponseSoftwareUpdate* answer)
{
    Q_UNUSED(answer);
}

void NDFavoritesWindow::OnResponse(NDRequestResponse* response)
{
    // The lists that read these answers come with the window's contacts code; until then the
    // window ends each message's road here.
    if (response != nullptr && response->GetRequestType() != ND_REQUEST_TYPE_ROOM_LOCK)
        delete response;
}

void NDFavoritesWindow::closeEvent(QCloseEvent* event)
{
    closedByUser = true;
    NDControlledWindowWidget::closeEvent(event);
}
