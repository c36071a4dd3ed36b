/*
 * Takes a sign-in from start to finish: it keeps the portal state, judges login answers and
 * decides which windows, menus and follow-up requests result. A login answer enters through
 * HandleResponseLogin, which settles certificate and banner questions first and then passes it to
 * the automatic, manual or external road. Those roads change the state through the private
 * SetPortalState, which emits the signals and, for a signed-in state, asks for the first contacts.
 * The pending login is owned here from a successful sign-in, or from the showing of its banners,
 * until the contacts arrive. The controller is held weakly, so code that uses it checks first that
 * it still exists.
 */
#include "NDControllerLogin.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QReadWriteLock>
#include <QThread>
#include <QTimer>

#include "NDBannerWidgets.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDLockGuard.h"
#include "NDLog.h"
#include "NDLoginInfoCache.h"
#include "NDLoginWindow.h"
#include "NDMessageBox.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePluginMessage.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDStateTexts.h"

namespace
{
// More failed first-contacts answers than this make the next request drop an earlier one.
constexpr int kContactAttemptsBeforeAbandon = 10;
// The attempt time's zone offset starts after "yyyy-MM-ddTHH:mm:ss.zzz".
constexpr int kLoginAttemptTimeLength = 23;
// An offset such as "+02:00" is six characters long.
constexpr int kLoginAttemptZoneLength = 6;
// The bridge's answer to an automatic sign-in when nothing is stored to sign in with.
constexpr int kLoginErrorNothingToSignInWith = 15;

// Gives the sign-in messages one common prefix. The location comes in as parameters because
// __FILE__, __LINE__ and Q_FUNC_INFO written here would name this helper; the macro below expands
// them at the caller.
void LoginLog(const char* file, int line, const char* function, int level, const QString& text)
{
    NDLog(file, line, function, level, QStringLiteral("... Login... : %1)").arg(text));
}

#define ND_LOGIN_LOG(level, text) LoginLog(__FILE__, __LINE__, Q_FUNC_INFO, level, text)

QString LoginStateName(NDControllerPortalState state)
{
    return *NDPortalStateName(state);
}

bool LoginIsSignedInState(NDControllerPortalState state)
{
    return state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
           state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

// A range test, so it depends on the order of the enum: a state inserted between these two values
// counts as a connectivity state, and moving either end changes IsTransitional, IsSessionActive
// and the in-call check.
bool LoginIsConnectivityState(NDControllerPortalState state)
{
    return state >= ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
           state <= ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP;
}

}  // namespace

// A text member beside its own lock, read and written through LockButAutoUnlock; Exchange stores
// the new value and returns the old one under one write lock.
class NDLoginLockedText
{
public:
    QString Get() const
    {
        LockButAutoUnlock guard;
        guard.Lock(&lock, false);
        // The returned copy is made before guard goes out of scope, so the text is still under the
        // read lock while it is copied.
        return value;
    }
    void Set(const QString& text)
    {
        LockButAutoUnlock guard;
        guard.Lock(&lock, true);
        value = text;
    }
    QString Exchange(const QString& text)
    {
        LockButAutoUnlock guard;
        guard.Lock(&lock, true);
        QString old = value;
        value = text;
        return old;
    }

private:
    // Mutable so that the const Get can take the read lock.
    mutable QReadWriteLock lock;
    QString value;
};

class NDControllerLoginPrivate
{
public:
    NDControllerLoginPrivate(NDControllerLogin* owner, NDController* controller,
                             const NDControllerLoginTimes& times)
        : q(owner), controller(controller), times(times)
    {
        // The timer has no parent; the shared pointer owns it. The owner is the receiver of the
        // connection, so Qt drops the connection when the owner is destroyed.
        loginWindowTimer = QSharedPointer<QTimer>::create();
        loginWindowTimer->setSingleShot(true);
        QObject::connect(loginWindowTimer.data(), &QTimer::timeout, owner,
                         &NDControllerLogin::OnShowLoginWindowIfNotLoggedIn);
    }
    ~NDControllerLoginPrivate()
    {
        // The pending login and the cache are owned at this point, so whoever hands either of them
        // on must first take it out of its member, or it is deleted twice.
        loginWindowTimer->stop();
        delete pendingLogin.Get();
        delete loginInfoCache.Get();
    }
    NDControllerLoginPrivate(const NDControllerLoginPrivate&) = delete;
    NDControllerLoginPrivate& operator=(const NDControllerLoginPrivate&) = delete;

    bool IsLegalTransition(NDControllerPortalState from, NDControllerPortalState to) const;
    static bool IsTransitional(NDControllerPortalState from, NDControllerPortalState to);
    void SetPortalState(NDControllerPortalState to, bool showLoggingIn);
    void ShowLoggingInWindowIfRequired(NDControllerPortalState from, NDControllerPortalState to);
    void HideLoggingInWindow();
    void UpdateFrontEnd();
    void RequestContacts();
    void SetLoggedPortal(const QString& portal);
    void StartLoginWindowTimer(int intervalMs);
    void StopLoginWindowTimer();
    // Keeps the answer as the pending login; another one kept before is freed.
    void KeepPendingLogin(NDRequestResponseLogin* answer);
    // Ends the answer's road here; the pending login is forgotten when it is this answer (one
    // resumed after the banners).
    void FreeLoginAnswer(NDRequestResponseLogin* answer);
    // A sign-in the web proxy refused goes to the controller's web-proxy dialog.
    void HandToWebProxyWindow(NDRequestResponseLogin* answer);
    void CacheCredentials(NDRequestResponseLogin* answer);
    static NDControllerPortalState LoggedInStateFor(NDRequestResponseLogin* answer, bool external);
    void EnterLoggedInState(NDRequestResponseLogin* answer, bool external);
    void DiscardDeferredRequest();
    void SetActionState(NDControllerActionState state);
    NDControllerActionState ActionState() const;
    bool IsBannersEnabled(NDRequestResponseLogin* answer) const;
    static bool DoWeAlwaysShowBanner();
    bool ShowBanners(NDRequestResponseLogin* answer);
    void TakeDownBannersOfFailedSignIn(NDRequestResponseLogin* failure);
    void BuildBannerDialog(NDRequestResponseLogin* answer);
    bool HandleSslCertificatePrompt(NDRequestResponseLogin* answer);
    void HandleResponseForAutoLogin(NDRequestResponseLogin* answer);
    void HandleResponseForManualLogin(NDRequestResponseLogin* answer);
    void HandleExternalLogin(NDRequestResponseLogin* answer);
    void HandleLoginStarted();
    void CloseLoginWindowAfterAutoLogin();
    void HandleOffline();
    void ScheduleReattempt(int intervalMs);
    // Through the controller, which refreshes the favourites window's title with the first
    // non-empty name.
    void UpdateUserDisplayName(const QString& name);

    // Back pointer to the object that holds this one through d; it is not owned.
    NDControllerLogin* q;
    NDControllerPortalState portalState = ND_CONTROLLER_PORTAL_STATE_NONE;
    // Turns null by itself when the controller is destroyed. Requests meant for it are then
    // deleted on the spot.
    QPointer<NDController> controller;
    // A request waiting for the sign-in to succeed. The pointer is weak: the request is freed by
    // DiscardDeferredRequest or handed to SendRequest, and the destructor does not touch it.
    QPointer<NDRequestResponse> deferredRequest;
    NDGuarded<QString> portalAddress;
    NDGuarded<QString> tenant;
    NDGuarded<QString> userName;
    NDLoginLockedText loggedEntityId;
    NDGuarded<bool> versionChecked;
    // The last non-empty portal given to SetLoggedPortal. ClearIdentity leaves it, so it outlives
    // a sign-out, and IsDifferentPortal compares against it.
    QString loggedPortal;
    NDGuarded<QString> displayName;
    // Owning pointer. KeepPendingLogin fills it, FreeLoginAnswer and OnReceivedFirstTimeContacts
    // empty it, and HandToWebProxyWindow gives it away without deleting.
    NDGuarded<NDRequestResponseLogin*> pendingLogin;
    NDGuarded<NDLoginInfoCache*> loginInfoCache;
    // Failed first-contacts answers since the last request that asked to drop an earlier one. A
    // successful answer does not reset it.
    int contactAttempts = 0;
    // False from the moment a new first-contacts request is due until a good answer arrives.
    // SetPortalState uses it to notice a request that was never answered.
    NDGuarded<bool> firstContactsReceived;
    // The user acknowledged the banners of this session's sign-in: the automatic sign-ins that
    // follow it (after a lost connection) do not ask again; a sign-in the user makes does.
    NDGuarded<bool> bannersAcknowledged;
    QSharedPointer<QTimer> loginWindowTimer;
    NDControllerLoginTimes times;
};

// Refuses a change to the same state, and refuses the connectivity states during a call, so a
// network drop in a call leaves the portal state as it is. The equality test comes first, which
// spares the question to the controller when nothing would change.
bool NDControllerLoginPrivate::IsLegalTransition(NDControllerPortalState from,
                                                 NDControllerPortalState to) const
{
    if (from == to)
        return false;
    if (LoginIsConnectivityState(to) && NDIsInCallActionState(ActionState()))
    {
        ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("I can not be transitioning to : (%1) when I am "
                                                 "in call")
                                      .arg(static_cast<int>(to)));
        return false;
    }
    return true;
}

// Tells whether the menu and the contact windows are to be left alone during the change. Going
// from NONE to LOGGING_IN_AUTO is transitional. Going from LOGGED_IN to LOGGING_IN_MANUAL is not,
// because the signed-in front end has to be taken down.
bool NDControllerLoginPrivate::IsTransitional(NDControllerPortalState from,
                                              NDControllerPortalState to)
{
    if (LoginIsConnectivityState(to))
        return true;
    if (to == ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL ||
        to == ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO ||
        to == ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL)
        return !LoginIsSignedInState(from);
    return false;
}

// The one place where portalState is written after construction. A refused change ends early. An
// accepted one updates the logging-in display, stores the state, emits the signal and then, unless
// the change is transitional, refreshes the front end. With showLoggingIn false the state changes
// without touching the logging-in display or opening the login window.
void NDControllerLoginPrivate::SetPortalState(NDControllerPortalState to, bool showLoggingIn)
{
    const NDControllerPortalState from = portalState;
    if (!IsLegalTransition(from, to))
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Futile call. No real change in portal state %1 "
                                                  "ie %2")
                                       .arg(static_cast<int>(to))
                                       .arg(LoginStateName(from)));
        // A repeated LOGGED_IN while the contacts are still outstanding is taken as a reason to
        // ask again, since the refused change never reaches UpdateFrontEnd, which would otherwise
        // send the request.
        if (LoginIsSignedInState(from) && !firstContactsReceived.Get())
        {
            ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("A special scenario where we have not heard "
                                                     "anything about the last request"));
            ND_LOGIN_LOG(ND_LOG_INFO,
                         QStringLiteral("Get the contacts - DoWeForceContactRefresh "));
            RequestContacts();
        }
        return;
    }
    ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("Portal State changed from: (%1, %2) to (%3, %4)")
                                  .arg(static_cast<int>(from))
                                  .arg(LoginStateName(from))
                                  .arg(static_cast<int>(to))
                                  .arg(LoginStateName(to)));
    const bool transitional = IsTransitional(from, to);
    if (showLoggingIn)
        ShowLoggingInWindowIfRequired(from, to);
    // Stored before the signal and before UpdateFrontEnd: the latter reads portalState, and
    // OnReattemptFirstContacts would do nothing if it still saw the old state.
    portalState = to;
    emit q->SigPortalStateChanged(to);
    if (transitional)
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG,
                     QStringLiteral("This is transitional call. Please dont change menu now"));
        // Waking from sleep does not run UpdateFrontEnd, so the contacts are asked for here. The
        // other transitional states send no request.
        if (to == ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP)
        {
            ND_LOGIN_LOG(ND_LOG_INFO,
                         QStringLiteral("Get the contacts - DoWeForceContactRefresh "));
            RequestContacts();
        }
        return;
    }
    UpdateFrontEnd();
}

// LOGGING_IN_AUTO turns the logging-in display on; NONE and LOGGED_OUT turn it off and open the
// login window. Other states change nothing here, so a failed sign-in has to call
// HideLoggingInWindow itself.
void NDControllerLoginPrivate::ShowLoggingInWindowIfRequired(NDControllerPortalState from,
                                                             NDControllerPortalState to)
{
    if (from == to)
        return;
    if (to == ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO)
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("We are logging in"));
        emit q->SigShowLoggingIn(true);
        return;
    }
    if (to == ND_CONTROLLER_PORTAL_STATE_NONE || to == ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT)
    {
        HideLoggingInWindow();
        q->ShowLoginWindow(nullptr, NDCustomizationManager::IsSamlAuthentication());
        return;
    }
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("We are ignoring this state change for hiding"));
}

void NDControllerLoginPrivate::HideLoggingInWindow()
{
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Hiding logging in"));
    emit q->SigShowLoggingIn(false);
}

// Translates the stored state into windows and menu. Online starts a fresh contacts request,
// external drops the contact windows, and everything else counts as signed out and drops the
// software update window as well. The menu signal goes out last, when the windows already match
// it.
void NDControllerLoginPrivate::UpdateFrontEnd()
{
    const AppMenuState::Options options = NDControllerLogin::MenuOptionsFor(portalState);
    if (options.testFlag(AppMenuState::Online))
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Show loggedIn state"));
        q->OnReattemptFirstContacts();
    }
    else if (options.testFlag(AppMenuState::External))
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Show external loggedin state"));
        if (controller)
            controller->DiscardContactWindows();
    }
    else
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Show loggedOut state"));
        if (controller)
        {
            controller->SetSoftwareUpdateWindow(nullptr);
            controller->DiscardContactWindows();
        }
    }
    emit q->SigMenuStatusChanged(options);
}

// Sends the request for the favourite contacts. The answer is handled by
// OnReceivedFirstTimeContacts, which counts the failures.
void NDControllerLoginPrivate::RequestContacts()
{
    auto* request = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    // The comparison is strict: after 10 failures the next request is still an ordinary one, after
    // 11 it carries the abandon flag and the count starts again at 0.
    if (contactAttempts > kContactAttemptsBeforeAbandon)
    {
        contactAttempts = 0;
        request->SetAbandonEarlier(true);
    }
    if (!controller)
    {
        delete request;
        return;
    }
    controller->OnRequest(request);
}

// An empty portal is ignored, so an answer that carries none cannot wipe the portal that
// IsDifferentPortal compares with.
void NDControllerLoginPrivate::SetLoggedPortal(const QString& portal)
{
    if (portal.isEmpty())
        return;
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("SetLoggedPortal to %1").arg(portal));
    loggedPortal = portal;
}

// Starting again while the timer runs restarts the countdown with the new interval; the
// single-shot timer fires once per start.
void NDControllerLoginPrivate::StartLoginWindowTimer(int intervalMs)
{
    loginWindowTimer->stop();
    loginWindowTimer->setInterval(intervalMs);
    loginWindowTimer->start();
}

void NDControllerLoginPrivate::StopLoginWindowTimer()
{
    loginWindowTimer->stop();
}

void NDControllerLoginPrivate::KeepPendingLogin(NDRequestResponseLogin* answer)
{
    NDRequestResponseLogin* before = pendingLogin.Get();
    // The new answer is stored before the old one is deleted, so the member never points at freed
    // memory. The comparison matters after the banners: the resumed answer is already the pending
    // one and is kept a second time.
    pendingLogin.Set(answer);
    if (before != nullptr && before != answer)
        delete before;
}

void NDControllerLoginPrivate::FreeLoginAnswer(NDRequestResponseLogin* answer)
{
    if (pendingLogin.Get() == answer)
        pendingLogin.Set(nullptr);
    delete answer;
}

void NDControllerLoginPrivate::HandToWebProxyWindow(NDRequestResponseLogin* answer)
{
    if (!controller)
    {
        FreeLoginAnswer(answer);
        return;
    }
    // The dialog hands the sign-in back when it closes: sent again, or answered as failed.
    if (pendingLogin.Get() == answer)
        pendingLogin.Set(nullptr);
    controller->ShowWebProxyWindow(answer);
}

// Runs before EnterLoggedInState, so that receivers of the state signal already find the new name,
// tenant and portal.
void NDControllerLoginPrivate::CacheCredentials(NDRequestResponseLogin* answer)
{
    UpdateUserDisplayName(answer->GetDisplayName());
    tenant.Set(answer->GetTenant());
    userName.Set(answer->GetUserName());
    SetLoggedPortal(answer->GetPortal());
}

// Picks one of four signed-in states from two questions. An external answer over a secure
// connection gives EXTERNAL_LOGIN_SECURE, the same connection without external gives
// LOGGED_IN_SECURE.
NDControllerPortalState NDControllerLoginPrivate::LoggedInStateFor(NDRequestResponseLogin* answer,
                                                                   bool external)
{
    const bool secure = answer->IsSecureConnection();
    if (external)
        return secure ? ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE
                      : ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN;
    return secure ? ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE
                  : ND_CONTROLLER_PORTAL_STATE_LOGGED_IN;
}

void NDControllerLoginPrivate::EnterLoggedInState(NDRequestResponseLogin* answer, bool external)
{
    SetPortalState(LoggedInStateFor(answer, external), true);
}

// Clears the member before deleting, so nothing reached from the request's destructor can find it
// here. With no deferred request the delete acts on null and does nothing.
void NDControllerLoginPrivate::DiscardDeferredRequest()
{
    NDRequestResponse* deferred = deferredRequest.data();
    deferredRequest.clear();
    delete deferred;
}

void NDControllerLoginPrivate::SetActionState(NDControllerActionState state)
{
    if (controller)
        controller->SetActionState(state);
}

NDControllerActionState NDControllerLoginPrivate::ActionState() const
{
    // Without a controller the answer is signed out and idle, so the in-call checks do not hold
    // back a state change.
    return controller ? controller->GetActionState() : ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
}

bool NDControllerLoginPrivate::IsBannersEnabled(NDRequestResponseLogin* answer) const
{
    // Asked first because an answer resumed by OnBannerAcknowledge passes through
    // HandleResponseLogin a second time; this flag keeps it from asking for the banners again.
    if (answer->IsBannerAcknowledged())
    {
        ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("User has already acknowledged"));
        return false;
    }
    if (answer->GetStatus() == 1 &&
        (answer->IsLoginBannerShown() || answer->IsWelcomeBannerShown()))
    {
        ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("Banner enabled from response"));
        return true;
    }
    ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("Banner is disabled"));
    return false;
}

// Reads the setting as a number. A missing value means yes, " 1 " means yes, while "0", "2" and
// the word "true" mean no, since only a number equal to 1 counts.
bool NDControllerLoginPrivate::DoWeAlwaysShowBanner()
{
    const QVariant value =
        NDSettingsRead(QStringLiteral("general"), QStringLiteral("DoWeAlwaysShowBanner"));
    if (!value.isValid())
        return true;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok && number == 1;
}

// Returns true when the dialog is up and the sign-in has to wait, in which case the caller must
// leave the answer alone. False means there is no banner to show and the sign-in goes on at once.
bool NDControllerLoginPrivate::ShowBanners(NDRequestResponseLogin* answer)
{
    if (!answer->IsLoginBannerShown() && !answer->IsWelcomeBannerShown())
        return false;
    HideLoggingInWindow();
    q->HideLoginWindow();
    NDRequestResponseLogin* pending = pendingLogin.Get();
    if (q->bannerDialog && pending != nullptr && pending != answer)
    {
        // A newer sign-in asks for banners while the dialog waits: the acknowledgement is to
        // resume the newest one, so the dialog is built again for it.
        delete q->bannerDialog.data();
        KeepPendingLogin(answer);
    }
    // Also true right after the delete above, because a QPointer turns null when its object dies.
    // If the dialog already waits for this same answer, it is merely shown again.
    if (!q->bannerDialog)
        BuildBannerDialog(answer);
    q->bannerDialog->show();
    return true;
}

void NDControllerLoginPrivate::TakeDownBannersOfFailedSignIn(NDRequestResponseLogin* failure)
{
    // The banners wait for the acknowledgement that resumes their sign-in; once that sign-in has
    // failed (the client library finds nothing to sign in with at the manager, say) nothing is
    // left to resume: left up, the dialog would stay on top beside the login window that now asks
    // for the password, a second window of the program to take the focus, and its Acknowledge
    // would carry on with a sign-in the program has already reported failed.
    if (!q->bannerDialog)
        return;
    ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("The sign-in the banners wait for has failed: "
                                             "banners taken down"));
    QDialog* dialog = q->bannerDialog.data();
    // The member is emptied at once although the dialog is deleted later by the event loop. A new
    // sign-in can therefore build its own dialog without meeting the old one.
    q->bannerDialog.clear();
    dialog->hide();
    dialog->deleteLater();
    // The failure may come in the very answer the banners were shown for: its own road frees it.
    NDRequestResponseLogin* pending = pendingLogin.Get();
    if (pending != nullptr && pending != failure)
    {
        pendingLogin.Set(nullptr);
        delete pending;
    }
}

// Builds the dialog from the banners the answer asks for, one widget for the text and one for the
// earlier attempts, and makes the answer the pending login. It does not show the dialog;
// ShowBanners does. The dialog has no parent, so it is freed by OnBannerAcknowledge, by the two
// places that take it down, or by the destructor of NDControllerLogin.
void NDControllerLoginPrivate::BuildBannerDialog(NDRequestResponseLogin* answer)
{
    auto* dialog = new QDialog();
    dialog->setWindowFlags((dialog->windowFlags() | Qt::WindowStaysOnTopHint) &
                           ~Qt::WindowContextHelpButtonHint);
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(15, 15, 15, 15);
    const QSharedPointer<NDRequestResponseLoginWelcomeBanner> banner =
        answer->GetLoginWelcomeBanner();
    if (answer->IsLoginBannerShown())
    {
        auto* message = new NDDisaBannerMessageWidget(nullptr);
        // The banner object may be missing even when the flag is set; the widget then shows an
        // empty text, and the list of attempts below stays empty.
        message->SetMessage(banner ? banner->GetLoginBannerText() : QString());
        layout->addWidget(message, 0);
    }
    if (answer->IsWelcomeBannerShown())
    {
        auto* attempts = new NDDISALastIPWidget(nullptr);
        if (banner)
            for (const QSharedPointer<NDLoginAttempt>& attempt : banner->GetLoginAttempts())
                if (attempt)
                    attempts->AddEntry(
                        attempt->GetResult(), attempt->GetSourceIPAddress(),
                        NDControllerLogin::BannerAttemptTimeText(attempt->GetAttemptTime()));
        layout->addWidget(attempts, 0);
    }
    auto* button = new NDDisaButton(nullptr);
    button->setText(QCoreApplication::translate("QTND", "APP_STRINGS_CASWNT_BANNER_ACKNOWLEDGE"));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addSpacing(10);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    // The dialog does not block. The sign-in rests in pendingLogin, and this click is what takes
    // it up again.
    QObject::connect(button, &NDDisaButton::clicked, q, &NDControllerLogin::OnBannerAcknowledge);
    KeepPendingLogin(answer);
    // Setting the layout gives the dialog ownership of the layout and of the widgets created
    // without a parent, so deleting the dialog frees them.
    dialog->setLayout(layout);
    HideLoggingInWindow();
    q->HideLoginWindow();
    dialog->setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());
    q->bannerDialog = dialog;
}

// True means the answer went back to the controller as a new request, and the caller must not use
// it afterwards. False means the certificate stays refused and the answer is still the caller's.
bool NDControllerLoginPrivate::HandleSslCertificatePrompt(NDRequestResponseLogin* answer)
{
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("HandleSslCertificatePrompt"));
    const QVariant allowed =
        NDSettingsRead(QStringLiteral("general"), QStringLiteral("ShowValidateCertificate"));
    bool ok = false;
    const int number = allowed.isValid() ? allowed.toString().trimmed().toInt(&ok) : 0;
    // The user is asked only when the setting reads as exactly 1. A missing value, a text that is
    // not a number or another number refuses the certificate without a question.
    if (!ok || number != 1)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("There is a certificate that we dont recognize. We "
                                            "are configured to fail"));
        return false;
    }
    NDMessageBox box;
    box.SetMode(1);
    box.SetText(QCoreApplication::translate(
        "QTND", "APP_STRINGS_SC_SERVER_CERTIFICATE_VERIFICATION_FAILED"));
    box.exec();
    // The controller is tested after exec because the box runs its own event loop, and the
    // controller may be destroyed while the user makes up their mind.
    if (box.result() != 1 || !controller)
        return false;
    // The waiver covers this sign-in's portal only; the client library applies it to that host.
    answer->SetLoginDespiteServerIdentityNotVerified(true);
    controller->OnRequest(answer);
    return true;
}

// Settles an automatic sign-in. Success either becomes an external login or keeps the answer for
// the favourites window and sends whatever was waiting. Failure splits three ways: the web-proxy
// dialog, the guest prompt for a waiting room link, or the login window. On each road the answer
// is kept, handed over or freed exactly once.
void NDControllerLoginPrivate::HandleResponseForAutoLogin(NDRequestResponseLogin* answer)
{
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("HandleResponseForAutoLogin"));
    if (answer->GetStatus() == 1)
    {
        if (answer->IsGuestLogin() || answer->GetSignInSource() == 2)
        {
            HandleExternalLogin(answer);
            return;
        }
        // Kept before the state changes, because entering the signed-in state asks for the
        // contacts and OnReceivedFirstTimeContacts reads the pending login.
        KeepPendingLogin(answer);
        CacheCredentials(answer);
        EnterLoggedInState(answer, false);
        SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        if (deferredRequest)
        {
            NDRequestResponse* deferred = deferredRequest.data();
            // Cleared before sending, since the request passes out of this object's hands and must
            // not be discarded or sent a second time.
            deferredRequest.clear();
            q->SendRequest(deferred);
        }
        else if (!q->IsVersionChecked())
        {
            if (controller)
                controller->CheckVersionAtLogin();
            q->SetVersionChecked(true);
        }
        CloseLoginWindowAfterAutoLogin();
        return;
    }
    // Nothing stored to sign in with is how every first start begins: the user signs in.
    const bool nothingToSignInWith = answer->GetErrorCode() == kLoginErrorNothingToSignInWith;
    if (nothingToSignInWith)
        ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("Nothing stored to sign in with: the login "
                                                 "window asks the user"));
    else
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Error in login=%1").arg(answer->GetErrorCode()));
    // Leaves before the state is set to failed: the sign-in is not over yet, as the dialog may
    // send it again. The deferred request is kept for that case too.
    if (answer->GetErrorCode() == 4)
    {
        HandToWebProxyWindow(answer);
        return;
    }
    // A room link that waited for this sign-in can still be used as a guest, so the room link
    // window opens instead of the login window and the portal state is left as it is. The request
    // type is tested first because the static_cast below relies on it.
    if (answer->GetErrorCode() == 1 && deferredRequest &&
        deferredRequest->GetRequestType() == ND_REQUEST_TYPE_JOIN_LINK_AS_USER)
    {
        auto* prompt = new NDRequestResponsePromptForRoomLink(
            *static_cast<NDRequestResponseJoinLinkAsUser*>(deferredRequest.data()));
        // Comes after the prompt has been built, because the prompt is constructed from the
        // deferred request.
        DiscardDeferredRequest();
        prompt->SetSignInFailed(true);
        if (controller)
            controller->ShowRoomLinkAsGuestWindow(prompt, false);
        delete prompt;
        if (controller)
            controller->OnStopTrayIconLoginAnimation();
        FreeLoginAnswer(answer);
        return;
    }
    DiscardDeferredRequest();
    if (!nothingToSignInWith)
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("Logging in failed.Setting Portal state to %1")
                   .arg(LoginStateName(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED)));
    SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED, true);
    // Needed in addition to the state change: LOGGING_IN_FAILED is one of the states that
    // ShowLoggingInWindowIfRequired ignores.
    HideLoggingInWindow();
    if (controller)
        controller->OnStopTrayIconLoginAnimation();
    q->ShowLoginWindow(answer, false);
    // An answer of this type is what CacheLoginInfo turns into the portal list of the login
    // window.
    q->SendRequest(new NDRequestResponsePortalHistory());
    // The login window shows the error while it is being shown; the answer ends here.
    FreeLoginAnswer(answer);
}

// Settles a sign-in the user made. Unlike the automatic road it reports the outcome to the login
// window, opens that window as user driven on failure, and neither sends nor discards a deferred
// request.
void NDControllerLoginPrivate::HandleResponseForManualLogin(NDRequestResponseLogin* answer)
{
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("HandleResponseForManualLogin"));
    if (answer->GetStatus() == 1)
    {
        CacheCredentials(answer);
        KeepPendingLogin(answer);
        EnterLoggedInState(answer, false);
        SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        if (controller)
        {
            controller->HideRoomLinkAsGuestWindow();
            controller->SendResponseToLoginWindow(answer);
        }
        return;
    }
    ND_LOG(ND_LOG_ERROR, QStringLiteral("Error in login=%1").arg(answer->GetErrorCode()));
    if (answer->GetErrorCode() == 4)
    {
        HandToWebProxyWindow(answer);
        return;
    }
    ND_LOG(ND_LOG_ERROR, QStringLiteral("Logging in failed.Setting Portal state to %1")
                             .arg(LoginStateName(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED)));
    q->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED);
    // The window is opened before the answer is sent to it, so there is a window to receive the
    // error.
    q->ShowLoginWindow(answer, true);
    if (controller)
        controller->SendResponseToLoginWindow(answer);
    else
        FreeLoginAnswer(answer);
}

// Handles a session signed in from elsewhere or as a guest; null stands for going offline. It
// fetches no contacts and does not keep the answer, which is freed on both remaining roads. The
// user name is not updated here, unlike in CacheCredentials.
void NDControllerLoginPrivate::HandleExternalLogin(NDRequestResponseLogin* answer)
{
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("HandleExternalLogin"));
    if (answer == nullptr)
    {
        HandleOffline();
        return;
    }
    const QString portal = answer->GetPortal();
    // Both portal and state must match for the answer to be dropped. The same portal moving from
    // EXTERNAL_LOGIN to EXTERNAL_LOGIN_SECURE still goes through.
    if (!q->IsDifferentPortal(portal) && portalState == LoggedInStateFor(answer, true))
    {
        ND_LOGIN_LOG(
            ND_LOG_DEBUG,
            QStringLiteral("Ignore since portal and state have not changed (%1)").arg(portal));
        FreeLoginAnswer(answer);
        return;
    }
    UpdateUserDisplayName(answer->GetDisplayName());
    SetLoggedPortal(portal);
    ND_LOGIN_LOG(ND_LOG_INFO,
                 QStringLiteral("Updated sername for external login (%1)").arg(portal));
    EnterLoggedInState(answer, true);
    // A guest may be in a call when this answer arrives; setting the idle state then would
    // overwrite the call state in the controller.
    if (NDIsInCallActionState(ActionState()))
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Already in call state"));
    else
        SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    FreeLoginAnswer(answer);
}

void NDControllerLoginPrivate::HandleLoginStarted()
{
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("HandleLoginStarted for external login"));
    SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL, true);
}

// A login window the user opened stays open; one that came up by itself has no purpose once the
// automatic sign-in succeeded.
void NDControllerLoginPrivate::CloseLoginWindowAfterAutoLogin()
{
    if (!controller)
        return;
    if (controller->IsLoginWindowShown() && !controller->IsLoginWindowUserDriven())
        controller->HideLoginWindow();
    controller->DiscardSecondaryWindow();
}

void NDControllerLoginPrivate::UpdateUserDisplayName(const QString& name)
{
    // The controller is used only when it already holds this object as its login controller.
    // Otherwise, for instance while this object is still being set up, the name is stored here
    // directly.
    if (controller && controller->GetLoginController() == q)
        controller->SetDisplayName(name);
    else
        displayName.Set(name);
}

// Ends the session: state, identity, then action state. The message about being signed out is
// meant for a session that ended without the user asking.
void NDControllerLoginPrivate::HandleOffline()
{
    // Read before the state changes. After OnSignOutRequested the state is LOGGING_OUT, which is
    // not a signed-in one, so a sign-out the user asked for brings no message; a drop straight
    // from LOGGED_IN does.
    const bool wasSignedIn = LoginIsSignedInState(portalState);
    SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT, true);
    q->ClearIdentity();
    if (wasSignedIn)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Signedout message to be shown after delay"));
        // Delayed so that a new sign-in can begin in the meantime; OnShowSignedOutIfRequired looks
        // at the state again before it speaks.
        QTimer::singleShot(times.signedOutMessageMs, q,
                           &NDControllerLogin::OnShowSignedOutIfRequired);
    }
    SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT);
}

// Runs OnReattemptFirstContacts after the interval, whatever thread calls it. With q as the
// context object, Qt drops the pending call if q is destroyed first.
void NDControllerLoginPrivate::ScheduleReattempt(int intervalMs)
{
    if (QThread::currentThread() == q->thread())
    {
        QTimer::singleShot(intervalMs, q, &NDControllerLogin::OnReattemptFirstContacts);
        return;
    }
    // The entity id may arrive on the bridge's thread: the timer belongs to the GUI thread.
    QMetaObject::invokeMethod(
        q,
        [owner = q, intervalMs]
        { QTimer::singleShot(intervalMs, owner, &NDControllerLogin::OnReattemptFirstContacts); },
        Qt::QueuedConnection);
}

NDControllerLogin::NDControllerLogin(NDController* controller, QObject* parent)
    : NDControllerLogin(controller, parent, NDControllerLoginTimes())
{
}

NDControllerLogin::NDControllerLogin(NDController* controller, QObject* parent,
                                     const NDControllerLoginTimes& times)
    : QObject(parent), d(QSharedPointer<NDControllerLoginPrivate>::create(this, controller, times))
{
    // The member already starts as NONE, so this takes the no-change road: no signal is emitted
    // and no login window opens during construction.
    d->SetPortalState(ND_CONTROLLER_PORTAL_STATE_NONE, true);
}

NDControllerLogin::~NDControllerLogin()
{
    // The dialog has no parent widget, so nothing else would free it if the program ends while the
    // banners wait.
    delete bannerDialog.data();
}

// Asks the bridge for news when no session is known, shows the automatic sign-in as running, and
// starts the timer that falls back to the login window if no session has appeared by then.
void NDControllerLogin::Startup()
{
    if (IsLoggedOut())
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Controller is still thinking logged out. May be I "
                                            "missed auto login"));
        if (d->controller)
            d->controller->OnRequest(new NDRequestResponsePluginMessage(0));
    }
    // The state is read afresh, because the request above may already have moved it on; only a
    // state still at NONE is set to LOGGING_IN_AUTO.
    if (d->portalState == ND_CONTROLLER_PORTAL_STATE_NONE)
        d->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO, true);
    d->StartLoginWindowTimer(d->times.loginWindowMs);
}

// Sets the state for a sign-in that is about to run; it neither sends the request nor takes
// ownership of it. An internal automatic sign-in changes the state quietly, without the logging-in
// display.
void NDControllerLogin::BeginLogin(NDRequestResponseLogin* login)
{
    if (login == nullptr)
        return;
    SetVersionChecked(false);
    if (login->IsAutoLogin())
        d->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO, !login->IsInternalLogin());
    else
    {
        // Only a sign-in by the user clears this. Automatic ones keep it, so a reconnection does
        // not bring the banners back.
        d->bannersAcknowledged.Set(false);
        d->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL, true);
    }
}

bool NDControllerLogin::StartInternalLogin(const QString& userName, const QString& password,
                                           const QString& portal, bool addToPortalHistory,
                                           bool automaticLogin)
{
    auto* login =
        new NDRequestResponseLogin(userName, password, portal, addToPortalHistory, automaticLogin);
    // Marked before it is handed over, because BeginLogin reads the flag to decide about the
    // logging-in display.
    login->SetInternalLogin(true);
    if (d->controller)
    {
        d->controller->OnStartTrayIconLoginAnimation();
        d->controller->OnRequest(login);
    }
    else
    {
        delete login;
    }
    emit SigStartedInternalLogin(portal, userName);
    return true;
}

// Entry point for a login answer, taking ownership of it. The order counts: certificate errors
// come first because they may send the request again, the notice of a started login ends early,
// banners of a failed sign-in are taken down, and a successful one may pause for its banners. What
// remains goes to one of the three roads. OnBannerAcknowledge calls this again with the same
// answer.
void NDControllerLogin::HandleResponseLogin(NDRequestResponseLogin* answer)
{
    if (answer == nullptr)
        return;
    SetVersionChecked(false);
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Received login response"));
    if (answer->GetErrorCode() == 6)
    {
        if (d->HandleSslCertificatePrompt(answer))
            return;
        // The portal's certificate stays refused: the windows tell it as the untrusted root it is,
        // not as a portal that cannot be reached.
        answer->SetErrorCode(17);
    }
    // This kind only tells that an external login has begun. It carries no result, so it must
    // leave before the status is judged, or it could be taken for a failed sign-in.
    if (answer->GetResponseKind() == 1)
    {
        d->HandleLoginStarted();
        d->FreeLoginAnswer(answer);
        return;
    }
    if (answer->GetStatus() != 1)
        d->TakeDownBannersOfFailedSignIn(answer);
    if (answer->GetStatus() == 1)
    {
        SetPortalAddress(answer->GetPortal());
        SetTenant(answer->GetTenant());
        if (d->IsBannersEnabled(answer))
        {
            const bool again = answer->IsAutoLogin() && d->bannersAcknowledged.Get();
            if (again)
                ND_LOGIN_LOG(ND_LOG_INFO,
                             QStringLiteral("Banners already acknowledged in this session"));
            // A sign-in by the user and one with a deferred request always ask. For example, an
            // automatic reconnection with nothing deferred after an acknowledgement gives false,
            // false and (setting and not true), so it goes on without a dialog.
            const bool due = !answer->IsAutoLogin() || d->deferredRequest ||
                             (d->DoWeAlwaysShowBanner() && !again);
            // After ShowBanners returns true the answer belongs to pendingLogin; going on would
            // enter the signed-in state before the acknowledgement.
            if (due && d->ShowBanners(answer))
                return;
        }
    }
    if (answer->GetResponseKind() == 2)
        d->HandleExternalLogin(answer);
    else if (answer->IsAutoLogin())
        d->HandleResponseForAutoLogin(answer);
    else
        d->HandleResponseForManualLogin(answer);
}

void NDControllerLogin::HandleExternalLogin(NDRequestResponseLogin* answer)
{
    d->HandleExternalLogin(answer);
}

// Turns a guest join that worked into an external login with the guest's name as user and display
// name. An error or an unchanged portal leaves everything as it was. The answer is not freed here,
// unlike login answers.
void NDControllerLogin::HandleResponseGuestLink(NDRequestResponseJoinLinkAsGuest* answer)
{
    if (answer == nullptr)
        return;
    if (answer->GetResult() != 0)
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Guest link has error so nothing to do. "
                                                  "Reason=%1")
                                       .arg(answer->GetResult()));
        return;
    }
    const QString portal = answer->GetPortal();
    if (!IsDifferentPortal(portal))
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG,
                     QStringLiteral("Ignore since portal has not changed (%1)").arg(portal));
        return;
    }
    const QString guestName = answer->GetGuestName();
    d->UpdateUserDisplayName(guestName);
    SetUserName(guestName);
    SetLoggedPortal(portal);
    ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("Updated credentials for client guest link (%1, %2)")
                                  .arg(guestName, portal));
    SetPortalState(ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN);
}

// Closes the sign-in once the first contacts are there: it hides the login displays, fills the
// favourites window and frees the pending login. A failed answer is counted and the request is
// repeated after a pause. The answer is freed on both roads.
void NDControllerLogin::OnReceivedFirstTimeContacts(NDRequestResponseBuddyList* answer)
{
    if (answer == nullptr)
        return;
    if (answer->GetStatus() != 1)
    {
        ++d->contactAttempts;
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("buddyListResponse error (%1)").arg(answer->GetStatus()));
        d->ScheduleReattempt(d->times.reattemptAfterFailureMs);
        delete answer;
        return;
    }
    ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("First time contacts have been received, size =  (%1)")
                                  .arg(answer->GetContactCount()));
    d->firstContactsReceived.Set(true);
    NDRequestResponseLogin* pending = GetPendingLogin();
    HideLoginWindow();
    if (!MenuOptionsFor(d->portalState).testFlag(AppMenuState::External) && d->controller)
        d->controller->OnStopTrayIconLoginAnimation();
    d->HideLoggingInWindow();
    // Shown before GetFavoritesWindow is tested, so that the window can exist by the time the
    // contacts are passed to it.
    if (d->controller)
        d->controller->ShowFavoritesWindow(pending, true);
    if (d->controller && d->controller->GetFavoritesWindow() != nullptr)
    {
        d->controller->GetFavoritesWindow()->UpdatePortalLabel();
        d->controller->GetFavoritesWindow()->ProcessInitialFavorites(answer);
    }
    else
        ND_LOG(ND_LOG_FATAL, QStringLiteral("FAiled  check for existence of favorites window"));
    if (pending != nullptr && pending->IsPortalHistoryRefresh())
        SendRequest(new NDRequestResponsePortalHistory());
    // The pending login is released only now, because the favourites window and the portal history
    // test above still read it. The member is emptied before the delete so that no caller can
    // fetch a freed answer.
    d->pendingLogin.Set(nullptr);
    delete pending;
    delete answer;
}

void NDControllerLogin::OnSignOutRequested()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("sign-out requested"));
    d->bannersAcknowledged.Set(false);
    // Set before the request goes out, so that when OnSignedOut arrives the state is no longer a
    // signed-in one and HandleOffline shows no message.
    SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT);
    SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    SetVersionChecked(false);
}

void NDControllerLogin::OnSignedOut()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("signed-out received from NCP"));
    d->bannersAcknowledged.Set(false);
    SetVersionChecked(false);
    d->HandleOffline();
}

QString NDControllerLogin::PortalHostPart(const QString& portal)
{
    const QStringList pieces = portal.split(QStringLiteral("//"), Qt::KeepEmptyParts);
    if (pieces.isEmpty())
        return QString();
    if (pieces.size() == 1)
        return pieces.first();
    return pieces.at(1);
}

// The scheme does not count, but path and letter case do: "host/a" and "host/b" are different
// portals.
bool NDControllerLogin::IsDifferentPortal(const QString& portal) const
{
    return PortalHostPart(portal) != PortalHostPart(d->loggedPortal);
}

// Shows the clock time as the portal wrote it: the offset is cut off, not applied. A time part of
// "13:04:05.678+02:00" becomes "01:04:05 PM". Text that does not parse gives an empty string.
QString NDControllerLogin::BannerAttemptTimeText(const QString& attemptTime)
{
    QString local = attemptTime;
    local.remove(kLoginAttemptTimeLength, kLoginAttemptZoneLength);
    QDateTime when = QDateTime::fromString(local, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (!when.isValid())
        return QString();
    when.setTimeSpec(Qt::LocalTime);
    return when.toString(QStringLiteral("MM/dd/yyyy hh:mm:ss AP"));
}

NDControllerPortalState NDControllerLogin::GetPortalState() const
{
    return d->portalState;
}

void NDControllerLogin::SetPortalState(NDControllerPortalState state)
{
    d->SetPortalState(state, true);
}

bool NDControllerLogin::IsLoggedIn() const
{
    return LoginIsSignedInState(d->portalState);
}

// Connectivity states count as a session, so the login window timer does not open the window while
// the client is reconnecting. A sign-in still in progress does not count.
bool NDControllerLogin::IsSessionActive() const
{
    const NDControllerPortalState state = d->portalState;
    return LoginIsSignedInState(state) || state == ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN ||
           state == ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE ||
           LoginIsConnectivityState(state);
}

bool NDControllerLogin::IsExternalOrReconnecting() const
{
    const NDControllerPortalState state = d->portalState;
    return state == ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN ||
           state == ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE ||
           LoginIsConnectivityState(state);
}

bool NDControllerLogin::IsLoggedOut() const
{
    return d->portalState == ND_CONTROLLER_PORTAL_STATE_NONE ||
           d->portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT;
}

// States that are neither signed in nor external give Offline. That includes the connectivity
// states, yet a lost connection does not change the menu, because SetPortalState returns before
// UpdateFrontEnd for them.
AppMenuState::Options NDControllerLogin::MenuOptionsFor(NDControllerPortalState state)
{
    if (LoginIsSignedInState(state))
        return AppMenuState::Options(AppMenuState::SignedIn) | AppMenuState::Online;
    if (state == ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN ||
        state == ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE)
        return AppMenuState::Options(AppMenuState::SignedIn) | AppMenuState::External;
    return AppMenuState::Options(AppMenuState::Offline);
}

QString NDControllerLogin::GetPortalAddress() const
{
    return d->portalAddress.Get();
}

void NDControllerLogin::SetPortalAddress(const QString& value)
{
    d->portalAddress.Set(value);
}

QString NDControllerLogin::GetTenant() const
{
    return d->tenant.Get();
}

void NDControllerLogin::SetTenant(const QString& value)
{
    d->tenant.Set(value);
}

QString NDControllerLogin::GetUserName() const
{
    return d->userName.Get();
}

void NDControllerLogin::SetUserName(const QString& value)
{
    d->userName.Set(value);
}

QString NDControllerLogin::GetDisplayName() const
{
    return d->displayName.Get();
}

void NDControllerLogin::SetDisplayName(const QString& value)
{
    d->displayName.Set(value);
}

QString NDControllerLogin::GetLoggedEntityId() const
{
    return d->loggedEntityId.Get();
}

void NDControllerLogin::SetLoggedEntityId(const QString& value)
{
    // Exchange gives the value that this very call replaced, so two threads setting the same new
    // id cannot both see a change. Setting the same id again schedules nothing.
    const QString old = d->loggedEntityId.Exchange(value);
    if (old != value)
        d->ScheduleReattempt(d->times.reattemptAfterEntityIdMs);
}

QString NDControllerLogin::GetLoggedPortal() const
{
    return d->loggedPortal;
}

void NDControllerLogin::SetLoggedPortal(const QString& value)
{
    d->SetLoggedPortal(value);
}

bool NDControllerLogin::IsVersionChecked() const
{
    return d->versionChecked.Get();
}

void NDControllerLogin::SetVersionChecked(bool value)
{
    d->versionChecked.Set(value);
}

NDRequestResponseLogin* NDControllerLogin::GetPendingLogin() const
{
    return d->pendingLogin.Get();
}

// A plain store: unlike KeepPendingLogin it does not free the answer it replaces, which remains
// the caller's concern. The stored answer is freed later by this class.
void NDControllerLogin::SetPendingLogin(NDRequestResponseLogin* value)
{
    d->pendingLogin.Set(value);
}

NDRequestResponse* NDControllerLogin::GetDeferredRequest() const
{
    return d->deferredRequest.data();
}

void NDControllerLogin::SetDeferredRequest(NDRequestResponse* value)
{
    // Stored weakly and without freeing an earlier request. If the request is destroyed elsewhere,
    // the member reads as null.
    d->deferredRequest = value;
}

NDLoginInfoCache* NDControllerLogin::GetLoginInfoCache() const
{
    return d->loginInfoCache.Get();
}

void NDControllerLogin::SetLoginInfoCache(NDLoginInfoCache* value)
{
    d->loginInfoCache.Set(value);
}

// Builds the cache from the history answer and frees the answer, so the cache must not point into
// it. The cache is in place before the login window is told to reload from it.
void NDControllerLogin::CacheLoginInfo(NDRequestResponse* answer)
{
    auto* history = dynamic_cast<NDRequestResponsePortalHistory*>(answer);
    auto* cache = new NDLoginInfoCache(history, this);
    SetLoginInfoCache(cache);
    delete answer;
    const bool window = d->controller && d->controller->GetLoginWindow() != nullptr;
    if (window)
        d->controller->GetLoginWindow()->LoadPortalsFromCache();
    // Whoever reads the log can tell when the login window's list was last refilled (what the
    // user typed into its fields stays).
    ND_LOGIN_LOG(ND_LOG_INFO,
                 QStringLiteral("Login cache refreshed from the portal history (%1 "
                                "entries, login window %2)")
                     .arg(cache->Count())
                     .arg(window ? QStringLiteral("refilled") : QStringLiteral("not open")));
}

bool NDControllerLogin::IsFirstContactsReceived() const
{
    return d->firstContactsReceived.Get();
}

int NDControllerLogin::GetContactAttempts() const
{
    return d->contactAttempts;
}

// Forgets who was signed in but not where: the portal address, the logged portal and the entity id
// stay.
void NDControllerLogin::ClearIdentity()
{
    d->displayName.Set(QString());
    d->tenant.Set(QString());
    d->userName.Set(QString());
}

void NDControllerLogin::ShowLoginWindow(NDRequestResponseLogin* login, bool userDriven)
{
    // The timer exists to open this window; left running, it could show the window again later
    // without the answer given here.
    d->StopLoginWindowTimer();
    if (d->controller)
        d->controller->ShowLoginWindow(login, userDriven);
}

void NDControllerLogin::HideLoginWindow()
{
    if (d->controller)
        d->controller->HideLoginWindow();
}

// Takes ownership of the request and sends it straight to the bridge, or deletes it when there is
// no controller. The caller must not use it afterwards.
void NDControllerLogin::SendRequest(NDRequestResponse* request)
{
    if (!d->controller)
    {
        delete request;
        return;
    }
    d->controller->SendToBridge(request);
}

bool NDControllerLogin::IsLoginWindowTimerActive() const
{
    return d->loginWindowTimer->isActive();
}

int NDControllerLogin::GetLoginWindowTimerInterval() const
{
    return d->loginWindowTimer->interval();
}

const NDControllerLoginTimes& NDControllerLogin::GetTimes() const
{
    return d->times;
}

// Runs when the timer set by Startup fires. Without a session by then, a sign-in still shown as
// running is given up and the login window opens.
void NDControllerLogin::OnShowLoginWindowIfNotLoggedIn()
{
    if (!IsSessionActive())
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("No indication from backend that we are logged "
                                                  "in. So let us take care of it"));
        SetPortalState(ND_CONTROLLER_PORTAL_STATE_NONE);
        // Needed beside the state change: if the state was already NONE, SetPortalState does
        // nothing and would open no window.
        ShowLoginWindow(nullptr, false);
        return;
    }
    ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Relax. We are already logged in"));
}

void NDControllerLogin::OnShowSignedOutIfRequired()
{
    // The state may have moved during the delay. If the user is signing in again, say in
    // LOGGING_IN_MANUAL, the message would be out of date and is left out.
    if (!IsLoggedOut())
    {
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("We have changed state to %1").arg(static_cast<int>(d->portalState)));
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Involuntarily signed out (perhaps due to a same-user sign "
                                       "in from elsewhere)"));
    NDMessageBox box;
    box.SetMode(0);
    box.SetText(NDCustomizationManager::GetText("APP_STRINGS_UND_CONTROLLER_MSG_SIGNED_OUT"));
    box.exec();
}

// Asks for the contacts afresh. Timers started by ScheduleReattempt end here too, so the sign-in
// is checked again: the session may have ended while they ran.
void NDControllerLogin::OnReattemptFirstContacts()
{
    ND_LOGIN_LOG(ND_LOG_INFO, QStringLiteral("OnReattemptFirstContacts"));
    if (!IsLoggedIn())
    {
        ND_LOGIN_LOG(ND_LOG_DEBUG, QStringLiteral("Since we are NOT signed in, nothing to do"));
        return;
    }
    d->firstContactsReceived.Set(false);
    d->RequestContacts();
}

void NDControllerLogin::OnBannerAcknowledge()
{
    if (bannerDialog)
    {
        bannerDialog->close();
        // Deleted later because this slot runs from a click on a button inside the dialog;
        // deleting the dialog at once would destroy the button during its own signal.
        bannerDialog->deleteLater();
        bannerDialog.clear();
    }
    NDRequestResponseLogin* pending = GetPendingLogin();
    if (pending == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("No saved login to resume after acknowledge"));
        return;
    }
    // These three marks make IsBannersEnabled answer no on the second pass, so the same answer
    // goes on to its road and does not bring up the dialog again.
    pending->SetLoginBannerShown(false);
    pending->SetWelcomeBannerShown(false);
    pending->SetBannerAcknowledged(true);
    d->bannersAcknowledged.Set(true);
    // The answer is still held in pendingLogin during this call. The roads allow for that:
    // KeepPendingLogin accepts the same pointer, and FreeLoginAnswer clears the member before
    // deleting.
    HandleResponseLogin(pending);
}

#undef ND_LOGIN_LOG
