// The controller's part of signing in and out and of the orderly quit: the login window for the
// user, the SAML portal's pages in the web browser, and the quit hand-shake with the bridge.

#include <QDesktopServices>
#include <QUrl>

#include "NDController.h"
#include "NDLog.h"
#include "NDRequestResponseQuit.h"

void NDController::ShowSamlWindow(NDCustomizationManagerDefs::SamlUrl page, bool /*userDriven*/)
{
    if (!NDCustomizationManager::IsSamlAuthentication())
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Showing external browser for saml login window"));
    const QUrl address(*NDCustomizationManager::GetSamlUrl(page));
    // The browser gets web pages only, whatever the settings hold.
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(address);
    else
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("The SAML address is not a web address; nothing opened"));
    OnShowLoggingIn(false);
}

void NDController::OnShutdownStart()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("OnShutdownStart"));
    auto* quit = new NDRequestResponseQuit();
    quit->SetInCall(IsInCall());
    OnRequest(quit);
}
