// The controller's part of signing in and out and of the orderly quit: the login window for the
// user, the SAML portal's pages in the web browser, and the quit hand-shake with the bridge.

#include <QDesktopServices>
#include <QUrl>

#include "NDCallWindow.h"
#include "NDController.h"
#include "NDLog.h"
#include "NDRequestResponseQuit.h"
#include "NDTranslate.h"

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
    const bool inCall = IsInCall();
    auto* quit = new NDRequestResponseQuit();
    quit->SetInCall(inCall);
    OnRequest(quit);
    if (!inCall)
        return;
    // The bridge leaves the call at once, then gives the leave its few seconds to reach the
    // services before the program may end, and takes no more of the call's events meanwhile.
    // The user sees the call over from the click, as after any leave, not a call window that
    // seems to go on or a program that seems hung; the box goes with the program.
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Quit in a call: the call is left, the program ends once the leave "
                         "had its time"));
    if (callWindow != nullptr && callWindow->isVisible())
        callWindow->hide();
    OnShowMessageBox(NDTranslate("APP_STRINGS_UND_CALL_MSG_CALL_ENDED"));
}
