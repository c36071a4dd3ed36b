// The controller's smaller windows: the hidden diagnostic dialogs and the missed-calls list, the
// room-details and room-link windows, the web-proxy, logging-in and certificate dialogs, the
// message boxes the call window asks for, the messages with a do-not-show-again box, and the
// tray's two portal pages.

#include <QApplication>
#include <QTimer>

#include "NDCheckBoxMessage.h"
#include "NDConfigureLogStringWindow.h"
#include "NDContact.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDCustomizationManager.h"
#include "NDDevSettings.h"
#include "NDKioskDeviceWarningWindow.h"
#include "NDLog.h"
#include "NDLoggingInWindow.h"
#include "NDLoginWindow.h"
#include "NDMissedCalls.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRoomDetailsWindow.h"
#include "NDRoomLinkAsGuest.h"
#include "NDRoomLinkPin.h"
#include "NDSelectCertificate.h"
#include "NDSettings.h"
#include "NDWebProxyWindow.h"

namespace
{
// The call window's box waits until the call window's own handling of the moment is over.
constexpr int kCallWindowMessageBoxDelayMs = 10;
// A web-proxy request handed back with this error code was given up: it is answered as failed.
constexpr int kWebProxyGivenUpErrorCode = 5;
// The portal pages of the tray menu.
constexpr int kPortalPageControlMeeting = 0;
constexpr int kPortalPageManageAccount = 1;

// Made the application's active window, shown and raised.
void BringUp(QWidget* window)
{
    QApplication::setActiveWindow(window);
    window->show();
    window->raise();
}

// Shown and raised, but not made active: for a window a web page or another program can make
// appear, so that the keyboard stays with the window the user is typing in.
void ShowOnTop(QWidget* window)
{
    window->show();
    window->raise();
}

// Every window the controller makes re-reads its texts when the language changes.
void FollowLanguage(NDController* controller, NDControlledWindowWidget* window)
{
    QObject::connect(controller, &NDController::LanguageChanged, window,
                     &NDControlledWindowWidget::OnLanguageChanged);
}
}  // namespace

void NDController::ShowConfigureLogStringWindow()
{
    if (configureLogStringWindow == nullptr)
    {
        configureLogStringWindow = new NDConfigureLogStringWindow(nullptr, this);
        FollowLanguage(this, configureLogStringWindow);
        connect(configureLogStringWindow, &NDConfigureLogStringWindow::SendRequest, this,
                &NDController::OnRequest);
    }
    BringUp(configureLogStringWindow);
}

void NDController::ShowDevSettingsWindow()
{
    if (devSettingsWindow == nullptr)
    {
        devSettingsWindow = new NDDevSettings(nullptr, this);
        FollowLanguage(this, devSettingsWindow);
    }
    BringUp(devSettingsWindow);
}

void NDController::ShowRoomDetailsWindow(NDContact* contact)
{
    if (roomDetailsWindow == nullptr)
    {
        roomDetailsWindow = new NDRoomDetailsWindow(nullptr, this);
        FollowLanguage(this, roomDetailsWindow);
        connect(roomDetailsWindow, &NDRoomDetailsWindow::SendRequest, this,
                &NDController::OnRequest);
        connect(this, &NDController::SendRoomDetailsWindowResponse, roomDetailsWindow,
                &NDRoomDetailsWindow::OnResponse);
        connect(this, &NDController::RefreshContact, roomDetailsWindow,
                &NDRoomDetailsWindow::OnRefreshContact);
    }
    roomDetailsWindow->SetContact(contact);
    BringUp(roomDetailsWindow);
}

void NDController::OnShowContactDetail(NDContact* contact)
{
    ShowRoomDetailsWindow(contact);
}

void NDController::ShowMissedCallsWindow()
{
    if (missedCallsWindow)
        missedCallsWindow->hide();
    missedCallsWindow.reset(new NDMissedCalls(nullptr, this));
    FollowLanguage(this, missedCallsWindow.data());
    missedCallsWindow->show();
    missedCallsWindow->raise();
}

void NDController::OnKioskWarningButtonClicked()
{
    if (kioskWarningWindow != nullptr)
        kioskWarningWindow->deleteLater();
    kioskWarningWindow = nullptr;
    OnShowConfigurationWindowWithDevices();
}

void NDController::OnShowMessageBox(QString text)
{
    messageBoxText = text;
    QTimer::singleShot(kCallWindowMessageBoxDelayMs, this, &NDController::OnShowMessageBoxSlot);
}

void NDController::OnShowMessageBoxSlot()
{
    // What the box tells, and whether a call window shows beside it: a quit's box goes with the
    // program a few seconds later, and its log is what is left to read of it.
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Showing the message \"%1\", %2")
              .arg(messageBoxText, callWindow != nullptr && callWindow->isVisible()
                                       ? QStringLiteral("the call window showing")
                                       : QStringLiteral("no call window showing")));
    privatePart->ShowMessage(messageBoxText);
}

void NDController::ShowRoomLinkAsGuestWindow(NDRequestResponsePromptForRoomLink* prompt,
                                             bool samePortal)
{
    if (prompt == nullptr)
        return;
    if (roomLinkAsGuestWindow == nullptr)
    {
        roomLinkAsGuestWindow = new NDRoomLinkAsGuest(nullptr, this);
        FollowLanguage(this, roomLinkAsGuestWindow);
        connect(roomLinkAsGuestWindow, &NDRoomLinkAsGuest::SendRequest, this,
                &NDController::OnRequest);
    }
    roomLinkAsGuestWindow->Initialize(prompt->GetPortal(), prompt->GetRoomKey(), GetDisplayName(),
                                      GetLoginUserName(), prompt->IsAfterAutoLogin());
    roomLinkAsGuestWindow->SetAlreadyLoggedIn(samePortal);
    if (loginWindow != nullptr && loginWindow->isVisible())
        loginWindow->hide();
    ShowOnTop(roomLinkAsGuestWindow);
    if (roomLinkPinWindow != nullptr)
        roomLinkPinWindow->SetFirstPrompt(true);
}

void NDController::HideRoomLinkAsGuestWindow()
{
    if (roomLinkAsGuestWindow != nullptr)
        roomLinkAsGuestWindow->hide();
}

void NDController::ShowRoomLinkPinWindow(NDRequestResponsePromptForRoomLink* prompt,
                                         const QString& name)
{
    if (prompt == nullptr)
        return;
    if (roomLinkPinWindow == nullptr)
    {
        roomLinkPinWindow = new NDRoomLinkPin(nullptr, this);
        FollowLanguage(this, roomLinkPinWindow);
        connect(roomLinkPinWindow, &NDRoomLinkPin::SendRequest, this, &NDController::OnRequest);
    }
    // A guest joins under the name given, even an empty one; a user under his login name.
    const bool pending = prompt->IsPromptPending();
    const QString shownName = name.isEmpty() && !pending ? GetLoginUserName() : name;
    roomLinkPinWindow->ShowPrompt(prompt->GetPortal(), prompt->GetRoomKey(), shownName, pending,
                                  roomLinkAsGuestWindow);
    BringUp(roomLinkPinWindow);
}

void NDController::ShowWebProxyWindow(NDRequestResponse* request)
{
    if (webProxyWindow == nullptr)
    {
        webProxyWindow = new NDWebProxyWindow(nullptr, this, request);
        FollowLanguage(this, webProxyWindow);
        connect(webProxyWindow, &NDWebProxyWindow::SendRequest, this, &NDController::OnRequest);
        connect(webProxyWindow, &NDWebProxyWindow::WebProxyWindowDone, this,
                &NDController::OnWebProxyWindowDone);
        connect(this, &NDController::SendWebProxyMessage, webProxyWindow,
                &NDWebProxyWindow::OnResult);
    }
    else
    {
        // Each showing waits for its own sign-in or join: kept back, that request would never be
        // sent again nor answered.
        webProxyWindow->SetRequest(request);
    }
    BringUp(webProxyWindow);
}

void NDController::OnWebProxyWindowDone(NDRequestResponse* request)
{
    if (request == nullptr)
        return;
    if (request->GetErrorCode() == kWebProxyGivenUpErrorCode)
        OnPlugInResponse(request);
    else
        OnRequest(request);
}

void NDController::ShowLoggingInWindow()
{
    if (NDCustomizationManager::IsLoginWindowHidden())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
              QStringLiteral("Logging in window is disabled.Need to reset registry key inorder to "
                             "show window."));
        return;
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("Showing logging in"));
    if (loggingInWindow == nullptr)
    {
        loggingInWindow = new NDLoggingInWindow(nullptr, this);
        FollowLanguage(this, loggingInWindow);
        connect(loggingInWindow, &NDLoggingInWindow::SendRequest, this, &NDController::OnRequest);
        connect(loggingInWindow, &NDLoggingInWindow::SigShowLoginWindow, this,
                &NDController::OnShowLoginWindow);
    }
    loggingInWindow->show();
}

void NDController::HideLoggingInWindow()
{
    // Every call and sign-in step hides it, mostly when it is not shown: INFO when it was.
    const bool shown = loggingInWindow != nullptr && loggingInWindow->isVisible();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, shown ? ND_LOG_INFO : ND_LOG_DEBUG,
          QStringLiteral("Hiding logging in"));
    if (loggingInWindow != nullptr)
        loggingInWindow->hide();
}

void NDController::ShowSelectCertificate(NDRequestResponseLogin* login)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Showing ShowSelectCertificate"));
    selectCertificateWindow.reset(new NDSelectCertificate(nullptr, this, login));
    FollowLanguage(this, selectCertificateWindow.data());
    connect(selectCertificateWindow.data(), &NDSelectCertificate::SendRequest, this,
            &NDController::OnRequest);
    BringUp(selectCertificateWindow.data());
}

void NDController::OnShowCheckedMessage(NDCheckBoxMessageDefs::Operation operation, QString text,
                                        QString checkBoxText, NDRequestResponse* request)
{
    const QVariant stored =
        NDSettingsRead(QStringLiteral("general"), NDCheckedMessageKey(operation));
    if (!stored.isValid() || stored.toInt() == 1)
    {
        if (checkedMessage)
            checkedMessage->hide();
        checkedMessage.reset(new NDCheckBoxMessage(operation, text, checkBoxText));
        // The box may be replaced by a message asked for while it is open: this run keeps it.
        const QSharedPointer<NDCheckBoxMessage> shown = checkedMessage;
        shown->exec();
    }
    if (operation == NDCheckBoxMessageDefs::ScheduledRoomWarning)
        OnRequest(request);
    // Only the scheduled room's message goes on with a request: one given with the other is
    // nobody's.
    else
        delete request;
}

void NDController::OnControlMeeting()
{
    auto* page = new NDRequestResponsePortalURLNav();
    page->SetPage(kPortalPageControlMeeting);
    page->SetPortal(GetPortalAddress());
    Forward(page);
}

void NDController::OnManageAccount()
{
    if (NDCustomizationManager::IsChangePasswordHtmlEnabledForPortal())
    {
        Forward(new NDRequestResponseGetChangePasswordHtmlUrl());
        return;
    }
    auto* page = new NDRequestResponsePortalURLNav();
    page->SetPage(kPortalPageManageAccount);
    page->SetPortal(GetPortalAddress());
    Forward(page);
}

bool NDController::IsPresentationApplication(const QString& name, bool second) const
{
    return privatePart->IsPresentationApplication(name, second);
}
