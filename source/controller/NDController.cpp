/*
 * Requests from the windows, the settings and login sub-controllers and the bridge meet in
 * OnRequest, which picks a route by request type; a route ends in Forward to the bridge, in a
 * sub-controller or window, or with the request deleted. SetActionState tracks where a call or
 * join stands, and the routes read that state to refuse or prepare joins. The login data lives in
 * the login sub-controller, while windows are made when first needed and reached through signals.
 * Construct builds the sub-controllers, then the call window and with it the bridge, and connects
 * the bridge last; the destructor takes this down in a fixed order, settings thread first, then
 * bridge, then windows.
 */
#include "NDController.h"

#include <QApplication>
#include <QDateTime>
#include <QMetaMethod>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <climits>

#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDCallWindowToolbarShareDropDown.h"
#include "NDCheckBoxMessage.h"
#include "NDConfigurationWindow.h"
#include "NDContact.h"
#include "NDContactPinEntryWindow.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDControllerSettings.h"
#include "NDCustomizationManager.h"
#include "NDDirectClientRequests.h"
#include "NDFavoritesWindow.h"
#include "NDIncomingCallWindow.h"
#include "NDKioskDeviceWarningWindow.h"
#include "NDLog.h"
#include "NDLoginWindow.h"
#include "NDMessageBox.h"
#include "NDNCPBase.h"
#include "NDNabroClientPlugIn.h"
#include "NDPreferencesWindow.h"
#include "NDProgramInfo.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestTypes.h"
#include "NDRoomDetailsWindow.h"
#include "NDRoomLinkAsGuest.h"
#include "NDRunAtStartupManager.h"
#include "NDScreenAppShareManagerBase.h"
#include "NDStatusWindow.h"
#include "NDWindowWidget.h"
#include "NDWorkingIndicationAndCancelWindow.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
constexpr int kControllerLoginWindowFeature = 4;
constexpr int kMinuteMs = 60000;
// A pending guest link older than this is not joined any more.
constexpr qint64 kPendingGuestLinkSeconds = 300;
// Settings key of the one guest join that waits for a restart: RouteJoinLinkAsGuest writes the
// serialized request there, and ResumePendingGuestLink reads and empties it.
constexpr const char* kLinkOnRestartKey = "LinkOnRestart";
// After a leave, the favourites window comes back once the call window has gone.
constexpr int kFavoritesAfterLeaveMs = 800;

// Minutes of the join time-out: a positive whole number that fits the timer, else one.
int JoinTimeoutMinutes(const QVariant& stored)
{
    if (!stored.isValid())
        return 1;
    // The value is parsed as text, so a number and a string such as " 5 " both give 5, while "2.5"
    // or "abc" fails to parse and gives one minute.
    bool ok = false;
    const int minutes = stored.toString().trimmed().toInt(&ok);
    // The timer takes its interval as an int of milliseconds. INT_MAX / 60000 is 35791, so 35791
    // minutes is still accepted and 35792, whose product would overflow, falls back to one.
    if (!ok || minutes <= 0 || minutes > INT_MAX / kMinuteMs)
        return 1;
    return minutes;
}

// showNormal brings back a minimised window and also takes one out of the maximised or full-screen
// state. raise comes after it, so that a window shown for the first time is lifted above the
// others too.
void ShowInFront(QWidget* window)
{
    QApplication::setActiveWindow(window);
    window->activateWindow();
    window->showNormal();
    window->raise();
}
}  // namespace

// Kinds 1 and 2 need both a speaker and a microphone, kind 3 needs only a camera, and any other
// kind passes, as does a null answer. An index of -1 means nothing is selected, whereas 0 is a
// selection: kind 1 with speaker 0 and microphone -1 gives false.
bool NDHasRequiredDevices(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    if (answer == nullptr)
        return true;
    const int kind = answer->GetDeviceCheckKind();
    if ((kind == 1 || kind == 2) &&
        (answer->GetDevicesSelectedSpeaker() == -1 || answer->GetDevicesSelectedMicrophone() == -1))
        return false;
    if (kind == 3 && answer->GetDevicesSelectedCamera() == -1)
        return false;
    return true;
}

// True when either text contains the other, so the order of the arguments does not matter: "room"
// and "room 12" overlap, "Room" and "room 12" do not. Empty texts are turned away first because
// QString::contains finds an empty string in everything.
bool NDTextsOverlap(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return a.contains(b, Qt::CaseSensitive) || b.contains(a, Qt::CaseSensitive);
}

// The room key and the guest name admit a guest to the room.
QString NDMaskedGuestLink(const QString& stored)
{
    // Empty parts must be kept, or the fields behind them would move and the wrong positions be
    // masked. Parts 1 to 3 are hidden only when filled, so the log still tells a missing value
    // from a present one: "a;b;;d;e" becomes "a;***;;***;e".
    QStringList parts = stored.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    for (const int secret : {1, 2, 3})
        if (parts.size() > secret && !parts[secret].isEmpty())
            parts[secret] = QStringLiteral("***");
    return parts.join(QLatin1Char(';'));
}

QSharedPointer<QString> NDApplicationDirectory()
{
    return QSharedPointer<QString>::create(QCoreApplication::applicationDirPath());
}

// Returns a recipe and not a bridge: nothing is created until InitializeCallWindow calls the
// factory for the first call window.
NDController::BridgeFactory NDController::ProgramBridgeFactory()
{
    return [] { return static_cast<NDNCPBase*>(new NDNabroClientPlugIn()); };
}

// An empty factory means a controller without a bridge. It still works, but Forward then deletes
// each request it is given, and ConnectBridge connects nothing.
NDController::NDController(QObject* parent) : NDController(parent, BridgeFactory()) {}

NDController::NDController(QObject* parent, QSharedPointer<NDControllerPrivate> privatePart)
    : NDController(parent, BridgeFactory(), std::move(privatePart))
{
}

NDController::NDController(QObject* parent, BridgeFactory factory,
                           QSharedPointer<NDControllerPrivate> givenPrivatePart)
    : NDWindowOwner(parent),
      bridgeFactory(std::move(factory)),
      privatePart(std::move(givenPrivatePart))
{
    Construct();
}

// The order matters: the private part must exist before the login sub-controller, which is given
// its loginTimes, and InitializeCallWindow must run before ConnectBridge, since it creates the
// bridge that gets connected.
void NDController::Construct()
{
    // Requests cross to the bridge's thread and back as queued calls.
    qRegisterMetaType<NDRequestResponse*>();
    currentLanguage = ND_LANGUAGE_ENGLISH;
    settingsController = new NDControllerSettings(this, nullptr);
    // A private part handed in by the caller is kept, so the caller can share its state with the
    // controller; otherwise a fresh one is made.
    if (privatePart.isNull())
        privatePart = QSharedPointer<NDControllerPrivate>::create();
    loginController = new NDControllerLogin(this, nullptr, privatePart->loginTimes);
    loginController->SetPendingLogin(nullptr);
    loginController->ClearIdentity();
    checkedMessage = QSharedPointer<NDCheckBoxMessage>::create(NDCheckBoxMessageDefs::NoOperation,
                                                               QString(), QString());
    // The multi-application share and the presentation test read the list shown last.
    NDSetLastShareManagerSink([this](QSharedPointer<NDScreenAppShareManager> list)
                              { SetLastShareList(list); });

    const int minutes = JoinTimeoutMinutes(
        NDSettingsRead(QStringLiteral("general"), QStringLiteral("TransitionalTimeouts")));
    // Limits how long a join may stay in transition. Only the interval is set here; SetActionState
    // starts the timer on entering a joining state and stops it on the next change, and running
    // out cancels the join. The private part owns the timer, and may be held elsewhere too, so the
    // destructor stops it explicitly.
    privatePart->joinTransitionTimer = QSharedPointer<QTimer>::create();
    privatePart->joinTransitionTimer->setSingleShot(true);
    privatePart->joinTransitionTimer->setInterval(minutes * kMinuteMs);
    connect(privatePart->joinTransitionTimer.data(), &QTimer::timeout, this,
            &NDController::OnJoinConferenceCancel);
    privatePart->wakeDelayTimer.reset();
    networkLossTimer = new QTimer(this);
    networkLossTimer->setObjectName(QStringLiteral("networkLossTimer"));
    networkLossTimer->setSingleShot(true);
    // Ten seconds; on expiry the network-loss window is triggered.
    networkLossTimer->setInterval(10000);
    connect(networkLossTimer, &QTimer::timeout, this, &NDController::OnTriggerNetworkLossWindow);

    // The sub-controllers are connected only after the window and the bridge are there, so
    // whatever they emit from then on finds a complete controller.
    InitializeCallWindow();
    ConnectBridge();

    connect(settingsController, &NDControllerSettings::SendRequest, this, &NDController::OnRequest);
    connect(loginController, &NDControllerLogin::SigPortalStateChanged, this,
            &NDController::OnPortalStateChanged);
    connect(loginController, &NDControllerLogin::SigStartedInternalLogin, this,
            &NDController::OnAutoLogInStarted);
    connect(loginController, &NDControllerLogin::SigMenuStatusChanged, this,
            &NDController::OnMenuStatusChanged);
    connect(loginController, &NDControllerLogin::SigShowLoggingIn, this,
            &NDController::OnShowLoggingIn);

    localVersionTag = NDBuildTag();
    displayNameShown = true;
}

// Without a bridge this does nothing. It is called once from Construct, apart from
// InitializeCallWindow, so a later call window reuses the bridge without connecting it twice. The
// two blocking connections need a bridge that emits from a thread other than this object's:
// emitted on the same thread, they would deadlock.
void NDController::ConnectBridge()
{
    if (clientBridge == nullptr)
        return;
    connect(this, &NDController::SendRequest, clientBridge, &NDNCPBase::OnIncomingRequest);
    connect(clientBridge, &NDNCPBase::SendPlugInResponse, this, &NDController::OnPlugInResponse);
    connect(clientBridge, &NDNCPBase::KeyPressedOnVideoRenderWindow, this,
            &NDController::OnKeyPressedOnVideoRenderWindow);
    connect(clientBridge, &NDNCPBase::RetainLoggedEntityID, this,
            &NDController::OnRetainLastLoggedEntityID);
    // Requests the bridge raises itself enter by the same door as those of the windows and get the
    // same routing.
    connect(clientBridge, &NDNCPBase::SendPlugInRequest, this, &NDController::OnRequest);
    connect(clientBridge, &NDNCPBase::SignedOut, this, &NDController::OnSignedOut);
    // The bridge goes on with a call, join or invitation only once the GUI thread has handled
    // what the bridge queued to it before.
    connect(clientBridge, &NDNCPBase::OnPreDirectCallingJoiningOrInvitingComplete, this,
            &NDController::OnPreDirectCallingJoiningOrInvitingComplete,
            Qt::BlockingQueuedConnection);
    connect(clientBridge, &NDNCPBase::ConferenceProgressing, this,
            &NDController::OnConferenceProgressing);
    // The bridge goes on with its join only once the joining window is there.
    connect(clientBridge, &NDNCPBase::ConferenceForming, this, &NDController::OnConferenceForming,
            Qt::BlockingQueuedConnection);
    connect(clientBridge, &NDNCPBase::ConferenceActive, this, &NDController::OnConferenceActive);
    connect(clientBridge, &NDNCPBase::ConferenceEnded, this, &NDController::OnConferenceEnded);
    connect(clientBridge, &NDNCPBase::ConferenceConnectionLost, this,
            [this] { conferenceConnectionLost = true; });
    connect(clientBridge, &NDNCPBase::IdleCallState, this, &NDController::OnCallStateIdle);
    connect(clientBridge, &NDNCPBase::ServerSignOut, this, &NDController::OnServerSignOut);
    // CloseApp belongs to the program's own bridge class; a bridge of another class from a
    // different factory fails the cast and is left without this connection.
    if (auto* plugIn = qobject_cast<NDNabroClientPlugIn*>(clientBridge);
        plugIn != nullptr && QCoreApplication::instance() != nullptr)
        connect(plugIn, &NDNabroClientPlugIn::CloseApp, QCoreApplication::instance(),
                &QCoreApplication::quit);
}

NDController::~NDController()
{
    // The sink captures this object, so it is cleared before anything is torn down; a share list
    // reported later must not reach a controller that is going.
    NDSetLastShareManagerSink(nullptr);
    if (privatePart->joinTransitionTimer)
        privatePart->joinTransitionTimer->stop();
    if (privatePart->wakeDelayTimer)
        privatePart->wakeDelayTimer->stop();

    // The settings thread hands what it takes from its queue to this object, which forwards it to
    // the bridge: it ends first, and what it handed over goes on while the bridge still takes it.
    // What is left in its queue is freed with it below.
    settingsController->Stop();
    // Only queued slot calls are delivered here, not other kinds of events. This has to come
    // before the bridge is told to quit, as the requests delivered now are sent on to it.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    if (clientBridge != nullptr)
    {
        // The bridge learns first that its receiver is going: it skips its blocking emissions
        // from now on and lets one already waiting return, so the wait below ends.
        if (auto* plugIn = qobject_cast<NDNabroClientPlugIn*>(clientBridge))
            plugIn->PrepareToClose();
        // Requests sent to the bridge are owned by it only once it has taken them: a quit() from
        // here would end its loop with the last ones still queued, and lose them. Queued behind
        // them, the quit lets the bridge take everything it was sent first.
        if (clientBridge->thread() == clientBridge && clientBridge->isRunning())
            QMetaObject::invokeMethod(clientBridge, &QThread::quit, Qt::QueuedConnection);
        else
            clientBridge->quit();
        // The thread must have ended before the delete below: destroying a QThread that still runs
        // aborts the program.
        clientBridge->wait();
        // What the bridge answered at its end is still queued to this object: each message is
        // deleted once by its slot instead of being dropped with the queue.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        delete clientBridge;
        clientBridge = nullptr;
    }
    // This runs after the bridge's thread has ended and needs both an accepted installation and a
    // file name. The updater starts only when the check reports success and also allows going on;
    // otherwise the file is named in the log and the shutdown continues.
    if (privatePart->installAccepted && !privatePart->updateFile.isEmpty())
    {
        // The download lies in a folder that another process could write until now: what runs
        // is what verifies at this moment, not what was accepted earlier.
        const NDReturnSuccessAndContinue verified = privatePart->Install(privatePart->updateFile);
        if (!verified.success || !verified.continueOn)
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
                  QStringLiteral("Not running the updater: (%1) no longer verifies")
                      .arg(privatePart->updateFile));
        else
            privatePart->RunUpdater(privatePart->updateFile);
    }

    // The windows go before the sub-controllers because they use them: the login window, for one,
    // was given the login sub-controller's cache. Each pointer is nulled after its delete, so code
    // that runs during the rest of the shutdown and tests it finds no window.
    delete callWindow;
    callWindow = nullptr;
    delete favoritesWindow;
    favoritesWindow = nullptr;
    delete incomingCallWindow;
    incomingCallWindow = nullptr;
    delete joiningWindow;
    joiningWindow = nullptr;
    delete networkLossWindow;
    networkLossWindow = nullptr;
    if (pinEntryWindow != nullptr)
    {
        // A prompt still open hands its join back when it closes; nobody needs it any more.
        disconnect(pinEntryWindow, nullptr, this, nullptr);
        // The replacement receiver is connected after the old links are cut and before close(), so
        // a request emitted while closing is deleted here instead of entering OnRequest of a
        // controller being destroyed.
        connect(pinEntryWindow, &NDContactPinEntryWindow::SendRequest,
                [](NDRequestResponse* request) { delete request; });
        pinEntryWindow->close();
    }
    delete pinEntryWindow;
    pinEntryWindow = nullptr;
    delete statusWindow;
    statusWindow = nullptr;
    delete kioskWarningWindow;
    kioskWarningWindow = nullptr;
    delete loginWindow;
    loginWindow = nullptr;
    // Deleted here in the body, while the controller's own members still exist, and after the
    // windows and the bridge that could still call into them.
    delete loginController;
    loginController = nullptr;
    delete settingsController;
    settingsController = nullptr;
    selectCertificateWindow.reset();
    missedCallsWindow.reset();
}

// Needs the finished constructor. The requests are sent in order, then the sign-in starts, the
// certificates are added, and a guest link kept from the previous run comes last.
void NDController::StartUp()
{
    for (const int kind :
         {ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS, ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK})
    {
        auto* configuration = new NDRequestResponseGetOrUpdateConfiguration();
        configuration->SetGoucRequestType(kind);
        // Names this controller as the one that asked, as opposed to one of the windows that send
        // the same kind of request.
        configuration->SetRequester(this);
        OnRequest(configuration);
    }
    auto* prompt = new NDRequestResponsePromptForRoomLink();
    prompt->SetAtStartUp(true);
    OnRequest(prompt);
    OnRequest(new NDRequestResponsePortalHistory());
    loginController->Startup();
    LoadCertificates();
    ResumePendingGuestLink();
}

// Adds the certificates shipped beside the executable to the default authorities of Qt's TLS
// connections. They join the existing ones and do not replace them, so a missing file yields an
// empty list and leaves the defaults as they were. Connections that took their configuration
// earlier are not changed.
void NDController::LoadCertificates()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString path =
        QStringLiteral("%1/ca-certificates-base.crt").arg(*NDApplicationDirectory());
    // FixedString takes the path literally: characters such as * or [ in the installation folder's
    // name are not read as a pattern.
    const QList<QSslCertificate> loaded =
        QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("****SSl certificates old=%1, new=%2")
              .arg(configuration.caCertificates().size())
              .arg(loaded.size()));
    configuration.addCaCertificates(loaded);
    // Only the program's own authorities are added: the protocol floor and the peer check stay.
    configuration.setProtocol(QSsl::SecureProtocols);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// The other half of RouteJoinLinkAsGuest's restart path. The link is joined only when it carries a
// readable time no more than 300 seconds old; a link without a time, or with one that cannot be
// parsed, is dropped.
void NDController::ResumePendingGuestLink()
{
    const QString stored = NDSettings()->value(QString::fromLatin1(kLinkOnRestartKey)).toString();
    if (stored.isEmpty())
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Pending guest room link=%1").arg(NDMaskedGuestLink(stored)));
    // Emptied before the link is used, so a start that fails during the join does not find the
    // same link again next time.
    NDSettings()->setValue(QString::fromLatin1(kLinkOnRestartKey), QString());
    auto* request = new NDRequestResponseJoinLinkAsGuest(stored);
    const QString storedTime = request->GetExtraText();
    if (!storedTime.isEmpty())
    {
        const QDateTime then = QDateTime::fromString(storedTime, Qt::TextDate);
        // An unreadable time becomes -1 and fails the range check below. A link stored at 12:00:00
        // is joined at 12:04:00 (240 seconds), dropped at 12:05:01 (301), and dropped as well if
        // the clock now says 11:59:00 (-60).
        const qint64 elapsed =
            then.isValid() ? then.secsTo(QDateTime::currentDateTime()) : qint64(-1);
        // A link stored before a clock step into the past is not recent either.
        if (elapsed >= 0 && elapsed <= kPendingGuestLinkSeconds)
        {
            // OnRequest takes the request over, so this path must return before the delete at the
            // end.
            OnRequest(request);
            return;
        }
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Pending guest room link dropped (stored: %1)").arg(storedTime));
    delete request;
}

NDControllerActionState NDController::GetActionState() const
{
    return actionState;
}

// Only the step from the external conference to one of the two idle states counts as its end; a
// change from it to some other state does not.
bool NDController::IsExternalCallEnded(NDControllerActionState oldState,
                                       NDControllerActionState newState)
{
    return oldState == ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE &&
           (newState == ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT ||
            newState == ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
}

// Picks the idle state that fits the sign-in. Only the two logged-in states count as signed in;
// the external login states, like a login still under way, give the signed-out one.
NDControllerActionState NDController::IdleActionState() const
{
    const NDControllerPortalState state = GetPortalState();
    return state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
                   state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE
               ? ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN
               : ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
}

// Changes the state and carries out what depends on it: the join time-out, the end of an external
// call, the outage flag and the hiding of the login windows. Callers ask for a state and need not
// know the previous one.
void NDController::SetActionState(NDControllerActionState state)
{
    // Returning here also leaves the join timer alone: asking again for the joining state that is
    // already set does not prolong the time-out.
    if (state == actionState)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("Futile call. No real change in action state"));
        return;
    }
    const NDControllerActionState old = actionState;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Controller action state changed from: %1 to: %2")
              .arg(static_cast<int>(old))
              .arg(static_cast<int>(state)));
    // Every real change stops the timer; the end of this method starts it again if the new state
    // is a joining one. A change from joining a room to joining one's own room thus gets the full
    // time again.
    privatePart->joinTransitionTimer->stop();
    if (IsExternalCallEnded(old, state))
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
              QStringLiteral("External call ended..reissuing old session"));
        // Goes out while actionState still holds the external conference. That does not get it
        // refused, because RouteJoinLinkAsGuest applies its in-call refusal and its version check
        // only to join state 0; state 1 clears the join options and is forwarded.
        auto* ended = new NDRequestResponseJoinLinkAsGuest();
        ended->SetJoinState(1);
        OnRequest(ended);
    }
    actionState = state;
    // A call that begins has seen no outage yet.
    if (NDIsInCallActionState(state) && !NDIsInCallActionState(old))
        connectivityLostDuringCall = false;
    // Emitted after the member is set, so a receiver that asks GetActionState sees the new state.
    emit ActionStateChanged(state);
    // The login window is hidden, never deleted, while a call runs.
    if (NDIsInCallActionState(state))
    {
        HideLoginWindow();
        HideLoggingInWindow();
    }
    if (state == ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM ||
        state == ND_CONTROLLER_ACTION_STATE_JOINING_ROOM)
        privatePart->joinTransitionTimer->start();
}

NDLanguage NDController::GetLanguage() const
{
    return currentLanguage;
}

QSharedPointer<NDControllerPrivate> NDController::GetPrivatePart() const
{
    return privatePart;
}

// The lock covers the copying of the pointer, not the list behind it. The caller's copy keeps its
// list alive even when a newer one takes its place.
QSharedPointer<NDScreenAppShareManagerBase> NDController::GetSharesList() const
{
    QReadLocker locker(&sharesLock);
    return sharesList;
}

// The portal ended the session (the same user signed in elsewhere, or an administrator): said
// once, unless the user was not signed in or is signing out anyway.
void NDController::OnServerSignOut()
{
    const NDControllerPortalState state = GetPortalState();
    if (state == ND_CONTROLLER_PORTAL_STATE_NONE ||
        state == ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED ||
        state == ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT)
        return;
    NDMessageBox box;
    box.SetMode(0);
    box.SetText(NDCustomizationManager::GetText("APP_STRINGS_UND_CONTROLLER_MSG_SIGNED_OUT"));
    box.exec();
}

// This and the accessors that follow keep no copy here: the login sub-controller holds the values,
// so they can be used only between its creation in Construct and its deletion in the destructor.
NDControllerPortalState NDController::GetPortalState() const
{
    return loginController->GetPortalState();
}

void NDController::SetPortalState(NDControllerPortalState state)
{
    loginController->SetPortalState(state);
}

QString NDController::GetPortalAddress() const
{
    return loginController->GetPortalAddress();
}

void NDController::SetPortalAddress(const QString& address)
{
    loginController->SetPortalAddress(address);
}

QString NDController::GetLoggedEntityID() const
{
    return loginController->GetLoggedEntityId();
}

QString NDController::GetLoginUserName() const
{
    return loginController->GetUserName();
}

QString NDController::GetLoggedPortal() const
{
    return loginController->GetLoggedPortal();
}

void NDController::SetLoggedPortal(const QString& portal)
{
    loginController->SetLoggedPortal(portal);
}

QString NDController::GetDisplayName() const
{
    return loginController->GetDisplayName();
}

NDRequestResponseLogin* NDController::GetPendingLoginRequest() const
{
    return loginController->GetPendingLogin();
}

void NDController::SetPendingLoginRequest(NDRequestResponseLogin* login)
{
    loginController->SetPendingLogin(login);
}

// Uses the same deferred-request slot of the login sub-controller as RouteJoinLinkAsUser, so both
// kinds of waiting link are kept in one place until the sign-in.
void NDController::SetPendingRoomLink(NDRequestResponse* roomLink)
{
    loginController->SetDeferredRequest(roomLink);
}

void NDController::SetSoftwareUpdateWindow(QObject* window)
{
    privatePart->SetSoftwareUpdateWindow(window);
}

QPointer<QObject> NDController::GetSoftwareUpdateWindow() const
{
    return privatePart->GetSoftwareUpdateWindow();
}

QString NDController::GetPortalPrefix() const
{
    return privatePart->GetPortalPrefix();
}

void NDController::SetPortalPrefix(const QString& prefix)
{
    privatePart->SetPortalPrefix(prefix);
}

// Asks whether a window exists, not whether it is visible: a login window that was only hidden
// still counts. The call window is left out, and a new window member has to be added to this list
// by hand.
bool NDController::HasOtherWindows() const
{
    return configurationWindow != nullptr || preferencesWindow != nullptr ||
           loginWindow != nullptr || favoritesWindow != nullptr || incomingCallWindow != nullptr ||
           joiningWindow != nullptr || statisticsWindow != nullptr || pinEntryWindow != nullptr ||
           configureLogStringWindow != nullptr || devSettingsWindow != nullptr ||
           statusWindow != nullptr || progressWindow != nullptr || webProxyWindow != nullptr ||
           roomDetailsWindow != nullptr || roomLinkAsGuestWindow != nullptr ||
           roomLinkPinWindow != nullptr || kioskWarningWindow != nullptr ||
           networkLossWindow != nullptr || loggingInWindow != nullptr ||
           !selectCertificateWindow.isNull() || !missedCallsWindow.isNull();
}

// Takes the request over in either case: the bridge receives it, or it is deleted when there is
// none. Callers must read whatever they need from it beforehand and not touch it afterwards. A
// null request is not allowed; SendToBridge does that check for its callers.
void NDController::Forward(NDRequestResponse* request)
{
    if (clientBridge == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("No client bridge: request %1 (type %2) freed")
                  .arg(request->GetRequestId())
                  .arg(request->GetRequestType()));
        delete request;
        return;
    }
    emit SendRequest(request);
}

// Takes the request over and deletes it after logging the name of the call, so the caller must not
// use it again.
void NDController::FreeWaiting(NDRequestResponse* request, const char* call)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("%1 is not in this build: request %2 (type %3) freed")
              .arg(QString::fromLatin1(call))
              .arg(request->GetRequestId())
              .arg(request->GetRequestType()));
    delete request;
}

// A template, so that invitations, guest links and user links can each pass their own request
// class. All four options are overwritten together, so none of an earlier join's choices survives
// into the new one.
template <typename Request>
void NDController::TakeJoinOptions(const Request& request)
{
    pendingInstantShare = request.GetInstantShare();
    pendingMuteMicrophone = request.GetMuteMicrophone();
    pendingMuteCamera = request.GetMuteCamera();
    pendingMuteSpeaker = request.GetMuteSpeaker();
}

// For calls that bring no options of their own, such as an incoming one: without it, the muted
// microphone or instant share chosen for an earlier join would still be pending.
void NDController::ClearJoinOptions()
{
    pendingInstantShare = false;
    pendingMuteMicrophone = false;
    pendingMuteCamera = false;
    pendingMuteSpeaker = false;
}

// Takes over each request it is given and ignores null. The request type alone decides the
// static_casts below, so a request must carry the type that matches its class; a mismatch would be
// undefined behaviour.
void NDController::OnRequest(NDRequestResponse* request)
{
    if (request == nullptr)
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Incoming Request ID: %1 type: %2")
              .arg(request->GetRequestId())
              .arg(request->GetRequestType()));
    switch (request->GetRequestType())
    {
        case ND_REQUEST_TYPE_LOGIN:
        {
            auto* login = static_cast<NDRequestResponseLogin*>(request);
            // A certificate login that is not confirmed yet goes to the certificate selection
            // instead: neither the login sub-controller nor the bridge sees it at this point.
            if (login->IsCacLogin() && !login->IsCacLoginConfirmed())
            {
                ShowSelectCertificate(login);
                return;
            }
            // Must come before Forward, after which the request belongs to the bridge or is
            // already deleted.
            loginController->BeginLogin(login);
            Forward(request);
            return;
        }
        case ND_REQUEST_TYPE_FRAMEWORK_RESIZE:
            HandleFrameworkResizeRequest(static_cast<NDRequestResponseFrameworkResize*>(request));
            return;
        case ND_REQUEST_TYPE_LEAVE_CONFERENCE:
            Forward(request);
            emit RoomLockStateChanged(ND_CONTROLLER_ROOM_LOCK_STATE_NO_CONFERENCE);
            // The favourites window is not brought back when the call window is closing because
            // the program exits. The timer is bound to this object, so it does not fire once the
            // controller is gone.
            if (callWindow == nullptr || !callWindow->IsClosingForExit())
                QTimer::singleShot(kFavoritesAfterLeaveMs, this,
                                   &NDController::OnShowFavoritesWindow);
            CheckVersionAtCallEnd();
            return;
        case ND_REQUEST_TYPE_CALL_JOIN_INVITE:
            RouteCallJoinInvite(static_cast<NDRequestResponseCallJoinInvite*>(request));
            return;
        case ND_REQUEST_TYPE_INCOMING_CALL:
            // The options of an earlier join must not carry over to a call that comes from
            // outside.
            ClearJoinOptions();
            HandleIncomingCallRequest(static_cast<NDRequestResponseIncomingCall*>(request));
            return;
        case ND_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL:
            // Action 1 returns the controller to the idle state that fits the sign-in; other
            // actions leave the state as it is. The action is read here because the request may no
            // longer be touched after Forward.
            if (static_cast<NDRequestResponseAcceptOrDeclineCall*>(request)->GetAction() == 1)
                SetActionState(IdleActionState());
            Forward(request);
            return;
        case ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
            RouteConfiguration(static_cast<NDRequestResponseGetOrUpdateConfiguration*>(request));
            return;
        case ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST:
            RouteJoinLinkAsGuest(static_cast<NDRequestResponseJoinLinkAsGuest*>(request));
            return;
        case ND_REQUEST_TYPE_JOIN_LINK_AS_USER:
            RouteJoinLinkAsUser(static_cast<NDRequestResponseJoinLinkAsUser*>(request));
            return;
        default:
            Forward(request);
            return;
    }
}

// Sets the action state for the call type before the request goes to the bridge, so the windows
// and the join timer follow at once. Two paths do not reach Forward: a request made during a join,
// and a room that needs a PIN first.
void NDController::RouteCallJoinInvite(NDRequestResponseCallJoinInvite* request)
{
    if (actionState == ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM ||
        actionState == ND_CONTROLLER_ACTION_STATE_JOINING_ROOM)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Can not call as the ND state is %1")
                  .arg(static_cast<int>(actionState)));
        // Answered on the spot through the same slot that takes the bridge's answers, so the
        // sender gets a normal reply with outcome and join status 5. The pending join options are
        // not touched yet and stay those of the join under way.
        request->SetOutcomeType(5);
        request->SetJoinStatus(5);
        OnPlugInResponse(request);
        return;
    }
    TakeJoinOptions(*request);
    // May be null, for a request without contacts. Each case below that uses it checks first; a
    // join without a contact forgets the last room and is forwarded with the state unchanged.
    NDContact* contact = request->GetContact(0);
    switch (request->GetCallType())
    {
        case 1:
            // Non-zero special attributes mark the contact as one to be called in the legacy way.
            SetActionState(contact != nullptr && contact->GetSpecialAttributes() != 0
                               ? ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY
                               : ND_CONTROLLER_ACTION_STATE_CALLING);
            break;
        case 2:
        case 5:
            SetActionState(IdleActionState());
            break;
        case 3:
        {
            if (contact == nullptr)
            {
                lastJoinEntityID.clear();
                break;
            }
            lastJoinEntityID = contact->GetEntityID();
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                  QStringLiteral("Room Join Request. ID=%1").arg(lastJoinEntityID));
            const bool own = contact->IsOwnedBy(GetLoggedEntityID());
            // The PIN prompt is for other people's rooms only; the user's own room is joined
            // directly even when it has a PIN. The state goes back to idle and the request waits
            // with the PIN window instead of being forwarded.
            if (!own && contact->IsRoomEntry() && contact->GetHasPIN())
            {
                request->SetJoinStatus(2);
                SetActionState(IdleActionState());
                ShowPinEntryWindow(request);
                return;
            }
            SetActionState(own ? ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM
                               : ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
            break;
        }
        case 4:
        {
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
                  QStringLiteral("ND_JCI_ACTION_TYPE_JOIN_WITH_PIN resubmitted to controller"));
            // From here on it is an ordinary join, which is all the bridge gets to see. The case
            // does not repeat the PIN check of type 3: doing so would open the prompt again for a
            // PIN that has just been entered.
            request->SetCallType(3);
            if (contact == nullptr)
            {
                lastJoinEntityID.clear();
                break;
            }
            lastJoinEntityID = contact->GetEntityID();
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                  QStringLiteral("Room Join with pin Request. ID=%1").arg(lastJoinEntityID));
            SetActionState(contact->IsOwnedBy(GetLoggedEntityID())
                               ? ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM
                               : ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
            break;
        }
        default:
            break;
    }
    Forward(request);
}

// A queued request passes here twice. The options read of StartUp, for example, first goes to
// AddQueue; the settings controller sends it out again through OnRequest, now marked as dequeued,
// and this time it is forwarded. Without the mark it would circle for ever.
void NDController::RouteConfiguration(NDRequestResponseGetOrUpdateConfiguration* request)
{
    // Reads and saves pass through the settings controller's queue once; what it sends on
    // carries its mark and goes to the bridge. A single-field write and the device events never
    // enter the queue.
    const int kind = request->GetGoucRequestType();
    // The range test relies on the numeric order of the kinds: one defined with a value between
    // STATUS and OPTIONS is queued without further change here.
    const bool queued = (kind >= ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS &&
                         kind <= ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS) ||
                        kind == ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET;
    if (settingsController != nullptr && queued && !request->IsDequeued())
    {
        settingsController->AddQueue(request);
        return;
    }
    Forward(request);
}

// Join state 0 is a new join, and only that can be refused or held back for the version check.
// Other states, such as the 1 that SetActionState sends when an external call ends, clear the join
// options and go straight on.
void NDController::RouteJoinLinkAsGuest(NDRequestResponseJoinLinkAsGuest* request)
{
    if (request->GetJoinState() == 0 && RefuseRoomLinkJoinInCall(request))
        return;
    if (NDCustomizationManager::IsCheckForUpgradesEnabled() && !request->IsVersionChecked() &&
        request->GetJoinState() == 0)
    {
        // The join resumes at the next start when the version check does not replace the
        // program first.
        NDSettings()->setValue(QString::fromLatin1(kLinkOnRestartKey), *request->Serialize());
        // Copied out first, because the request is deleted before the version check needs the
        // portal.
        const QString portal = request->GetPortal();
        delete request;
        CheckVersionForGuest(portal);
        return;
    }
    if (request->GetJoinState() != 0)
        ClearJoinOptions();
    else
        TakeJoinOptions(*request);
    Forward(request);
}

// A result of true means the request is already deleted and the user has been told, so the caller
// must return at once. With false nothing has happened and the caller still owns the request.
bool NDController::RefuseRoomLinkJoinInCall(NDRequestResponse* request)
{
    if (!NDIsInCallActionState(actionState))
        return false;
    // A room-link window opened before the call: its join would end the call (a guest's also
    // the user's sign-in), which no room link may do.
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
          QStringLiteral("Room link join refused: a call is on"));
    delete request;
    ShowModalMessage(QCoreApplication::translate("QTND", "APP_STRINGS_LAL_CALL_ONGOING"));
    return true;
}

// A link that needs a sign-in is not forwarded now: it is left with the login sub-controller and a
// login starts with the link's own credentials. A link that is signed in already, or needs no
// login, goes to the bridge directly.
void NDController::RouteJoinLinkAsUser(NDRequestResponseJoinLinkAsUser* request)
{
    if (RefuseRoomLinkJoinInCall(request))
        return;
    TakeJoinOptions(*request);
    if (!request->IsLoggedIn() && request->IsLoginNeeded())
    {
        // The link waits, not owned, with the login sub-controller until the sign-in is done.
        loginController->SetDeferredRequest(request);
        // Started only after the link has been deferred, so the link is in place however soon the
        // sign-in ends.
        loginController->StartInternalLogin(request->GetUserName(), request->GetPassword(),
                                            request->GetPortal(), false, true);
        return;
    }
    Forward(request);
}

// The window is created and connected once and then kept; connecting on every call would deliver
// each signal several times. After this call configurationWindow is never null, which the callers
// that go on to pick a section rely on.
void NDController::ShowConfigurationWindow()
{
    if (configurationWindow == nullptr)
    {
        configurationWindow = new NDConfigurationWindow(nullptr, this);
        // The audio debug window is the linked library's, asked on this thread.
        configurationWindow->SetAudioDebugSender([]
                                                 { NDSendAudioDebugRequest(NDRealClientApi()); });
        connect(configurationWindow, &NDConfigurationWindow::SendRequest, this,
                &NDController::OnRequest);
        connect(this, &NDController::SendConfigurationWindowResponse, configurationWindow,
                &NDConfigurationWindow::OnResponse);
        connect(configurationWindow, &NDConfigurationWindow::ShowStatistics, this,
                &NDController::OnShowStatisticsWindow);
        connect(configurationWindow, &NDConfigurationWindow::SigLogging, this,
                &NDController::OnLoggingEvent);
        connect(this, &NDController::RefreshDeviceList, configurationWindow,
                &NDConfigurationWindow::OnRefreshDevices);
        // Language changes go both ways: the window's choice comes to OnLanguageChanged, whose own
        // signal returns to this window along with the others. The check for an unchanged language
        // there stops the circle.
        connect(configurationWindow, &NDConfigurationWindow::LanguageChanged, this,
                &NDController::OnLanguageChanged);
        connect(this, &NDController::LanguageChanged, configurationWindow,
                &NDConfigurationWindow::OnLanguageChanged);
    }
    if (NDIsInCallActionState(actionState))
    {
        // The call window shows its own settings.
        emit hideToolBars();
        return;
    }
    ShowInFront(configurationWindow);
}

void NDController::ShowPreferencesWindow()
{
    if (preferencesWindow == nullptr)
        preferencesWindow = new NDPreferencesWindow(nullptr, this);
    ShowInFront(preferencesWindow);
}

// Made on first use and then reused, so its request and response connections are made only once.
void NDController::ShowStatisticsWindow()
{
    if (statisticsWindow == nullptr)
    {
        statisticsWindow = new NDCallStatisticsWindow(nullptr, this);
        connect(statisticsWindow, &NDCallStatisticsWindow::SendRequest, this,
                &NDController::OnRequest);
        connect(this, &NDController::SendStatisticsWindowResponse, statisticsWindow,
                &NDCallStatisticsWindow::OnResponse);
    }
    QApplication::setActiveWindow(statisticsWindow);
    statisticsWindow->show();
    statisticsWindow->raise();
}

void NDController::OnShowConfigurationWindow()
{
    ShowConfigurationWindow();
}

// During a call the window is created but not shown, so the section is chosen on the hidden window
// and is there when showConfigurationInCall brings it up.
void NDController::OnShowConfigurationWindowWithDevices()
{
    ShowConfigurationWindow();
    configurationWindow->ShowDevicesSection();
}

void NDController::OnShowConfigurationWindowWithAbout()
{
    ShowConfigurationWindow();
    configurationWindow->ShowAboutSection();
}

// Shows the window during a call, which ShowConfigurationWindow declines to do. It does not create
// one: without an earlier request for the settings, nothing happens.
void NDController::showConfigurationInCall()
{
    if (configurationWindow == nullptr)
        return;
    ShowInFront(configurationWindow);
}

void NDController::OnShowPreferencesWindow()
{
    ShowPreferencesWindow();
}

void NDController::OnShowStatisticsWindow()
{
    ShowStatisticsWindow();
}

// The log window is asked for with a request through OnRequest, while the other three operations
// open a window directly. Unknown operations are ignored.
void NDController::OnLoggingEvent(NDLoggingOperation operation)
{
    switch (operation)
    {
        case ND_LOGGING_OPERATION_LOG_FILTER:
            ShowConfigureLogStringWindow();
            return;
        case ND_LOGGING_OPERATION_LOG_WINDOW:
            OnRequest(new NDRequestResponseLogControl(1));
            return;
        case ND_LOGGING_OPERATION_DEV_SETTINGS:
            ShowDevSettingsWindow();
            return;
        case ND_LOGGING_OPERATION_MISSED_CALLS:
            ShowMissedCallsWindow();
            return;
        default:
            return;
    }
}

void NDController::OnConferenceFullScreenMode(bool fullScreen)
{
    privatePart->conferenceFullScreen = fullScreen;
}

// The bridge reports the identity here. RouteCallJoinInvite reads the logged identity back from
// the same sub-controller to tell the user's own room from someone else's.
void NDController::OnRetainLastLoggedEntityID(QString entityID)
{
    loginController->SetLoggedEntityId(entityID);
}

void NDController::OnInformContactSelectionChanged(NDContact* contact)
{
    emit RefreshContact(contact);
}

// Passes the key press on under a signal of the same name, which InitializeCallWindow connects to
// the call window; without a window it is dropped.
void NDController::OnKeyPressedOnVideoRenderWindow()
{
    if (callWindow != nullptr)
        emit KeyPressedOnVideoRenderWindow();
}

// The empty body still has an effect: the connection is a blocking one, so the bridge's emission
// returns only when the GUI thread gets to this slot, and thus after the calls queued before it.
// Removing the slot or its connection would remove that wait.
void NDController::OnPreDirectCallingJoiningOrInvitingComplete() {}

void NDController::OnConferenceProgressing() {}

// Does nothing outside a call, so it can be called without checking the state. The floating
// toolbar is left hidden while a single screen is being shared.
void NDController::BringCallWindowToFront()
{
    if (!NDIsInCallActionState(actionState) || callWindow == nullptr)
        return;
    callWindow->raise();
    callWindow->show();
    callWindow->raise();
    callWindow->activateWindow();
    if (!callWindow->IsInSingleScreenShareMode())
        callWindow->ShowFloatingToolbar();
}

// Each call window gets the full set of connections; Qt drops those of an earlier window when that
// window is deleted. Only the bridge outlives a window, which is why it is created under a null
// check while the registration at the end runs every time.
void NDController::InitializeCallWindow()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Initializing a new call window"));
    callWindow = new NDCallWindow(nullptr, this);
    callWindow->RestoreWindowBounds();
    connect(this, &NDController::FrameworkResize, callWindow, &NDCallWindow::OnFrameworkResize);
    connect(callWindow, &NDCallWindow::SendRequest, this, &NDController::OnRequest);
    connect(this, &NDController::hideToolBars, callWindow,
            &NDCallWindow::OnHideToolbarsWhenConfigurationShown);
    connect(this, &NDController::hideToolBarsOnContacts, callWindow,
            &NDCallWindow::OnHideMuteToolbarsWhenWindowDeactivate);
    connect(callWindow, &NDCallWindow::ConfigurationWindowRequested, this,
            &NDController::OnShowConfigurationWindowWithDevices);
    connect(callWindow, &NDCallWindow::ConfigurationWindowRequestedInCall, this,
            &NDController::showConfigurationInCall);
    connect(this, &NDController::SendCallWindowResponse, callWindow, &NDCallWindow::OnResponse);
    connect(this, &NDController::LanguageChanged, callWindow, &NDCallWindow::OnLanguageChanged);
    connect(this, &NDController::KeyPressedOnVideoRenderWindow, callWindow,
            &NDCallWindow::OnKeyPressedOnVideoRenderWindow);
    connect(callWindow, &NDCallWindow::ConferenceFullScreenMode, this,
            &NDController::OnConferenceFullScreenMode);
    connect(callWindow, &NDCallWindow::DestroyedCallWindow, this,
            &NDController::OnDestroyCallWindow);
    connect(callWindow, &NDCallWindow::ShowMessageBox, this, &NDController::OnShowMessageBox);
    // The bridge starts with the first call window; every call window's video area is handed to
    // it.
    if (clientBridge == nullptr && bridgeFactory)
        clientBridge = bridgeFactory();
    RegisterCallWindowWithBridge();
}

// The range test depends on the order of the portal states: everything from LOGGED_IN to
// EXTERNAL_LOGIN_SECURE must mean a working sign-in. The warning is dismissed before the change is
// passed on, so receivers no longer find it open.
void NDController::OnPortalStateChanged(NDControllerPortalState state)
{
    // Signed in again, normally or externally: the connection is back.
    if (state >= ND_CONTROLLER_PORTAL_STATE_LOGGED_IN &&
        state <= ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE && networkLossWindow != nullptr)
        OnNetworkConnectivityWarningDismiss();
    emit SigPortalStateChanged(state);
}

void NDController::OnAutoLogInStarted(QString server, QString user)
{
    emit SigStartedInternalLogin(server, user);
}

void NDController::OnMenuStatusChanged(AppMenuState::Options options)
{
    emit SigMenuStatusChanged(options);
}

void NDController::OnLanguageChanged(NDLanguage language)
{
    // Besides saving work, this ends the round trip with the configuration window, which both
    // sends and receives language changes.
    if (language == currentLanguage)
        return;
    currentLanguage = language;
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("language"),
                    QVariant(NDLanguageToCode(language)));
    // The translation is loaded before the windows read their texts again.
    emit LanguageRequired(language);
    emit LanguageChanged(language);
}

// Both settings act in one direction only: false does not switch the automatic start on, and an
// empty password sends nothing, so it cannot clear a stored one.
void NDController::ApplyInstallerSettings(bool disableAutoStart, const QString& webProxyPassword)
{
    if (disableAutoStart)
        NDRunAtStartupManager(privatePart->autostartSystemEntry).Disable();
    if (webProxyPassword.isEmpty())
        return;
    // The password is neither logged nor kept here: the client library stores it.
    auto* request = new NDRequestResponseGetOrUpdateConfiguration();
    // A single-field write, which does not belong in the settings queue, so it is given to Forward
    // directly. This needs a bridge: without one, Forward deletes the request and the password is
    // not passed on.
    request->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET);
    request->SetCredentialKind(1);
    request->SetNetworkWebProxyPassword(webProxyPassword);
    Forward(request);
}

// Serves both the user's wish to sign in and the program's own attempts, whose failed answer comes
// as login. Only the user's wish overrides the setting that hides the window; a SAML portal gets
// its web page instead in both cases.
void NDController::ShowLoginWindow(NDRequestResponseLogin* login, bool userDriven)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Show login window (answer %1, user driven %2)")
              .arg(login != nullptr ? login->GetRequestId() : 0)
              .arg(userDriven ? 1 : 0));
    // Recorded before the early returns below, so these fields tell what was asked for even when
    // the window is suppressed or replaced by the SAML page. The answer id is 0 when there is no
    // answer.
    loginWindowShown = true;
    loginWindowUserDriven = userDriven;
    loginWindowAnswerId = login != nullptr ? login->GetRequestId() : 0;
    if (!userDriven && NDCustomizationManager::IsLoginWindowHidden())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
              QStringLiteral("Login window is disabled and this is not a user driven login "
                             "attempt.Need to reset registry key inorder to show window."));
        return;
    }
    // A SAML portal signs in on its own page in the web browser.
    if (NDCustomizationManager::IsSamlAuthentication())
    {
        ShowSamlWindow(NDCustomizationManagerDefs::SamlLogin, userDriven);
        return;
    }
    // Remembered for later: a new window is brought to the front even when the program asked for
    // it, and CleanUpForNextUse is told whether this is the first use.
    const bool created = loginWindow == nullptr;
    if (created)
    {
        loginWindow = new NDLoginWindow(nullptr, loginController->GetLoginInfoCache(), this);
        connect(loginWindow, &NDLoginWindow::SendRequest, this, &NDController::OnRequest);
        connect(this, &NDController::SigSendResponseToLoginWindow, loginWindow,
                &NDLoginWindow::OnResponse);
        connect(loginWindow, &NDLoginWindow::StartTrayIconLoginAnimation, this,
                &NDController::OnStartTrayIconLoginAnimation);
        connect(loginWindow, &NDLoginWindow::StopTrayIconLoginAnimation, this,
                &NDController::OnStopTrayIconLoginAnimation);
        connect(loginWindow, &NDLoginWindow::InitialBuddies, this,
                &NDController::OnReceivedFirstTimeContacts);
        connect(this, &NDController::LanguageChanged, loginWindow,
                &NDLoginWindow::OnLanguageChanged);
    }
    loginWindow->SetShownUserDriven(userDriven);
    // With the feature off, the window exists and is connected, so it still receives responses,
    // but it is not shown.
    if (!NDCustomizationManager::IsFeatureEnabled(kControllerLoginWindowFeature))
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("We are showing login window"));
    // The program's own sign-in answers may come again while the window shows (the start's
    // second pass once the bridge is awake): they update the window where it is. Bringing it to
    // the front again would take the keyboard from whatever the user is typing into meanwhile,
    // another program's window among them.
    if (userDriven || created || !loginWindow->isVisible())
        NDBringWindowToFront(loginWindow);
    OnShowLoggingIn(false);
    loginWindow->ShowLogo();
    // An answer is shown as an error; without one the window is made ready for a new attempt.
    if (login != nullptr)
        loginWindow->IndicateAnError(login);
    else
        loginWindow->CleanUpForNextUse(created);
    // Comes last, because the login window has just been brought forward and could cover an open
    // message box.
    privatePart->RaiseMessageBox();
}

void NDController::OnShowLoginWindow()
{
    ShowLoginWindow(nullptr, true);
}

// Works whether or not the window exists. It is hidden and not deleted, so its connections stay
// and a later ShowLoginWindow reuses it; the secondary window, by contrast, is destroyed.
void NDController::HideLoginWindow()
{
    // Every call and sign-in step hides it, mostly when it is not shown: INFO when it was.
    const bool shown = loginWindow != nullptr && loginWindow->isVisible();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, shown ? ND_LOG_INFO : ND_LOG_DEBUG,
          QStringLiteral("Hide login window"));
    loginWindowShown = false;
    if (loginWindow != nullptr)
        loginWindow->hide();
    DiscardSecondaryWindow();
}

NDLoginInfoCache* NDController::GetLoginInfoCache() const
{
    return loginController->GetLoginInfoCache();
}

void NDController::SetUserDisplayName(const QString& name)
{
    loginController->SetDisplayName(name);
}

void NDController::SetTenant(const QString& tenant)
{
    loginController->SetTenant(tenant);
}

void NDController::SetUserName(const QString& userName)
{
    loginController->SetUserName(userName);
}

// Passes the response to the login window if one is connected. Otherwise nobody would take it, so
// it is deleted here, except when it is the pending login, which the login sub-controller still
// refers to.
void NDController::SendResponseToLoginWindow(NDRequestResponse* response)
{
    if (response == nullptr)
        return;
    if (isSignalConnected(QMetaMethod::fromSignal(&NDController::SigSendResponseToLoginWindow)))
    {
        emit SigSendResponseToLoginWindow(response);
        return;
    }
    if (response != loginController->GetPendingLogin())
        delete response;
}

// Drops both windows together; either of them may be missing.
void NDController::DiscardContactWindows()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Discarding the favourites and room-details windows"));
    for (QWidget* window :
         {static_cast<QWidget*>(favoritesWindow), static_cast<QWidget*>(roomDetailsWindow)})
    {
        if (window == nullptr)
            continue;
        window->hide();
        // Destroyed later, since the call may come from a slot of the window itself. The pointers
        // are nulled below without waiting for that, so from then on both count as absent.
        window->deleteLater();
    }
    favoritesWindow = nullptr;
    roomDetailsWindow = nullptr;
}

// From here on DiscardSecondaryWindow will delete this window. If it is destroyed elsewhere first,
// the guarded pointer turns null and nothing is deleted twice.
void NDController::SetSecondaryWindow(QWidget* window)
{
    secondaryWindow = window;
}

void NDController::DiscardSecondaryWindow()
{
    // The member is cleared before the window is hidden and deleted, so if either step leads back
    // here, the second call finds nothing to do. The delete is immediate, so this must not run
    // from one of the window's own event handlers.
    QWidget* window = secondaryWindow.data();
    secondaryWindow.clear();
    if (window == nullptr)
        return;
    window->hide();
    delete window;
}

// Goes past the routing of OnRequest: no settings queue, no change of the action state and no join
// options. Null is ignored.
void NDController::SendToBridge(NDRequestResponse* request)
{
    if (request != nullptr)
        Forward(request);
}

void NDController::OnStartTrayIconLoginAnimation()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("tray icon sign in animation started"));
    emit StartTrayIconLoginAnimation();
}

void NDController::OnStopTrayIconLoginAnimation()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("tray icon sign in animation stopped"));
    emit StopTrayIconLoginAnimation();
}

// First half of a sign-out: it closes what belongs to the session and asks the login
// sub-controller to end it. The second half is OnSignedOut, when the bridge reports that it is
// done.
void NDController::OnSignOutRequested()
{
    // A room link waiting for a guest join belongs to the session that ends.
    if (roomLinkAsGuestWindow != nullptr && roomLinkAsGuestWindow->isVisible())
        roomLinkAsGuestWindow->close();
    // A SAML portal's session ends on its own page too.
    if (NDCustomizationManager::IsSamlAuthentication())
        ShowSamlWindow(NDCustomizationManagerDefs::SamlLogout, true);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("sign-out requested"));
    loginController->OnSignOutRequested();
}

// Runs on the bridge's report and not on the user's request, so a sign-out that did not start with
// OnSignOutRequested ends here as well.
void NDController::OnSignedOut()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("signed-out received from NCP"));
    loginController->OnSignedOut();
}

void NDController::OnShowLoggingIn(bool doIShow)
{
    if (doIShow)
        ShowLoggingInWindow();
    else
        HideLoggingInWindow();
}

// The contacts that arrive after a manual login come through the login window; the list is handed
// on to the login sub-controller as it is.
void NDController::OnReceivedFirstTimeContacts(NDRequestResponseBuddyList* list)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("Manual Login Successful"));
    loginController->OnReceivedFirstTimeContacts(list);
}
