// The application object's tray: the icon and its images, the login animation, the context menu
// with its feature filter and its states, the balloon of an automatic sign-in and the routing of
// a double click, which brings a window and never ends a sign-in.

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QIcon>
#include <QMenu>
#include <QTimer>

#include "NDApplication.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDLog.h"

// Builds the system tray icon and its context menu and keeps both in step with the controller's
// sign-in, connection and call states. Menu clicks go out to the controller, while the
// controller's signals come back into handlers that enable or disable entries and choose the
// picture. Two members tie the handlers together: the last announced menu state and a flag for a
// lost connection, which overrides that state's picture. The login animation paints over the
// picture for a time, and its stop computes the picture again from those two members. The
// controller has to exist before the tray is created, because the connections are made to it
// directly.
#define ND_TRAY_LOG(level, text) NDLog(__FILE__, __LINE__, Q_FUNC_INFO, level, text)
// Both are macros, not functions, so that file, line and function name are those of the calling
// place.
#define ND_TRAY_LOG_USER(level, text) NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, level, text)

namespace
{
// Images are numbered from 0, so the last one is frame 5.
const int kAnimationFrames = 6;
const int kBalloonMs = 10000;
// A second start's knock right after the user closed the favourites window does not bring it back.
const qint64 kFavoritesClosedGuardMs = 5000;

// FillTrayMenu hands these numbers to IsFeatureEnabled. One number can govern several entries:
// without kFeatureSignedIn the menu loses Manage Account, Check for Updates, Start My Meeting and
// Log out together.
const NDFeature kFeatureSignedIn = 1;
const NDFeature kFeatureContacts = 5;
const NDFeature kFeatureLogIn = 4;
const NDFeature kFeatureAlways = 50;

// Qt resource paths: the resource has to be registered before the image is set, since QIcon
// reports no error for a path it can't find.
const char* const kDisabledImage = ":/images/trayIcon_disabled.png";
const char* const kEnabledImage = ":/images/trayIcon_enabled.png";
const char* const kRegisteredImage = ":/images/trayIcon_registered.png";

bool InCall(NDControllerActionState state)
{
    return NDIsInCallActionState(state);
}

void SetEnabled(QAction* action, bool enabled)
{
    // A missing action is skipped, so the menu states below can be applied without checking each
    // entry.
    if (action != nullptr)
        action->setEnabled(enabled);
}

// Nothing shows it again while the program runs.
void HideCheckForUpdatesWhenDisabled(QAction* action)
{
    if (action != nullptr && !NDCustomizationManager::IsCheckForUpgradesEnabled())
        action->setVisible(false);
}
}  // namespace

// Order matters: the icon exists before the first image is set, and the controller before the two
// connecting steps. The menu stays empty here; FillTrayMenu puts the entries in.
void NDApplication::CreateTray()
{
    // A QMenu accepts only a widget as parent, which the application object is not, so unlike the
    // icon and the actions it has no Qt owner.
    trayMenu_ = new QMenu;
    trayIcon_ = new QSystemTrayIcon(this);
    SetTrayImage(QString::fromLatin1(kDisabledImage));
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &NDApplication::OnTrayIconActivated);
    CreateTrayActions();
    ConnectControllerToTray();
}

// The actions belong to the application object, not to the menu, so they outlive each refill of
// the menu and keep their connections, texts and enabled states.
void NDApplication::CreateTrayActions()
{
    configurationAction_ = new QAction(this);
    connect(configurationAction_, &QAction::triggered, controller_,
            &NDController::OnShowConfigurationWindow);
    logInAction_ = new QAction(this);
    connect(logInAction_, &QAction::triggered, controller_, &NDController::OnShowLoginWindow);
    logOutAction_ = new QAction(this);
    connect(logOutAction_, &QAction::triggered, controller_, &NDController::OnSignOutRequested);
    quitAction_ = new QAction(this);
    connect(quitAction_, &QAction::triggered, controller_, &NDController::OnShutdownStart);
    contactsAction_ = new QAction(this);
    connect(contactsAction_, &QAction::triggered, controller_,
            &NDController::OnShowFavoritesWindowAndForceForeground);
    startMyMeetingAction_ = new QAction(this);
    connect(startMyMeetingAction_, &QAction::triggered, controller_,
            &NDController::OnStartConference);
    checkForUpdatesAction_ = new QAction(this);
    // This one takes a detour: a plain action's triggered signal carries false, so
    // OnCheckForUpdate emits reemitCheckForUpdate with true instead, and the connection at the end
    // of this method passes that on to the controller.
    connect(checkForUpdatesAction_, &QAction::triggered, this, &NDApplication::OnCheckForUpdate);
    manageAccountAction_ = new QAction(this);
    connect(manageAccountAction_, &QAction::triggered, controller_, &NDController::OnManageAccount);
    // The actions are created without text. An action created after this call would stay blank
    // until the next language change.
    RetranslateTrayActions();
    connect(this, &NDApplication::reemitCheckForUpdate, controller_,
            &NDController::OnCheckForUpdate);
}

// To be run once per controller: these are plain connections, so a second run would make each
// handler run twice per signal.
void NDApplication::ConnectControllerToTray()
{
    connect(controller_, &NDController::SigMenuStatusChanged, this,
            &NDApplication::OnMenuStatusChanged);
    connect(controller_, &NDController::SigPortalStateChanged, this,
            &NDApplication::OnPortalStateChanged);
    connect(controller_, &NDController::ActionStateChanged, this,
            &NDApplication::OnActionStateChanged);
    connect(controller_, &NDController::StartTrayIconLoginAnimation, this,
            &NDApplication::OnStartIconAnimation);
    connect(controller_, &NDController::StopTrayIconLoginAnimation, this,
            &NDApplication::OnStopIconAnimation);
    connect(controller_, &NDController::SigStartedInternalLogin, this,
            &NDApplication::OnInternalLogInStarted);
    connect(controller_, &NDController::LanguageChanged, this, &NDApplication::OnLanguageChanged);
    connect(controller_, &NDController::LanguageRequired, this, &NDApplication::OnLanguageRequired);
    // Terminate is connected (queued) where the controller is made.
}

// Looks the texts up anew on each call, so it serves both creation and a language change. The menu
// shows the same action objects and follows without a refill. A key with no translation appears as
// the key itself.
void NDApplication::RetranslateTrayActions()
{
    const struct
    {
        QAction* action;
        const char* key;
    } texts[] = {
        {configurationAction_, "APP_STRINGS_MWBT_CONFIGURATION"},
        {logInAction_, "APP_STRINGS_TIM_LOGIN"},
        {logOutAction_, "APP_STRINGS_TIM_LOGOUT"},
        {quitAction_, "APP_STRINGS_TIM_QUIT"},
        {contactsAction_, "APP_STRINGS_UND_MM_CONTACTS"},
        {startMyMeetingAction_, "APP_STRINGS_TIM_START_MY_MEETING"},
        {checkForUpdatesAction_, "APP_STRINGS_TIM_CHECK_UPDATES"},
        {manageAccountAction_, "APP_STRINGS_UND_TIM_MANAGE_ACCOUNT"},
    };
    for (const auto& text : texts)
        if (text.action != nullptr)
            text.action->setText(QCoreApplication::translate("QTND", text.key));
}

// Rebuilds the menu from the table below and can be repeated after the features change. It decides
// only which entries are present; whether they are enabled is up to the menu state methods.
void NDApplication::FillTrayMenu()
{
    // Removes the application's actions without deleting them, since the menu doesn't own them;
    // the separators it made itself are deleted.
    trayMenu_->clear();
    const struct
    {
        QAction* action;
        NDFeature feature;
    } groups[][3] = {
        {{manageAccountAction_, kFeatureSignedIn}},
        {{configurationAction_, kFeatureAlways},
         {contactsAction_, kFeatureContacts},
         {checkForUpdatesAction_, kFeatureSignedIn}},
        {{startMyMeetingAction_, kFeatureSignedIn}},
        {{logInAction_, kFeatureLogIn}, {logOutAction_, kFeatureSignedIn}},
        {{quitAction_, kFeatureAlways}},
    };
    const size_t count = sizeof groups / sizeof groups[0];
    for (size_t i = 0; i < count; ++i)
    {
        bool added = false;
        // Groups with fewer than three entries are padded with null actions, which the check below
        // skips.
        for (const auto& entry : groups[i])
        {
            if (entry.action == nullptr || !NDCustomizationManager::IsFeatureEnabled(entry.feature))
                continue;
            trayMenu_->addAction(entry.action);
            added = true;
        }
        // A separator follows only a group that added something, and never the last group. With
        // only Contacts and Log in enabled besides the permanent entries, the first and third
        // groups add nothing, giving Configuration, Contacts, separator, Log in, separator, Quit.
        if (added && i + 1 < count)
            trayMenu_->addSeparator();
    }
}

void NDApplication::SetTrayImage(const QString& name)
{
    // The name is kept even while there is no icon, but creating the icon later doesn't apply it;
    // that takes another call.
    trayImage_ = name;
    if (trayIcon_ != nullptr)
        trayIcon_->setIcon(QIcon(name));
}

// The checks are in order of precedence: a lost connection beats any option, and Online beats
// External, so options with both flags give the enabled image.
void NDApplication::UpdateTrayIcon(AppMenuState::Options options)
{
    if (connectivityLost_)
        SetTrayImage(QString::fromLatin1(kDisabledImage));
    else if (options.testFlag(AppMenuState::Online))
        SetTrayImage(QString::fromLatin1(kEnabledImage));
    else if (options.testFlag(AppMenuState::External))
        SetTrayImage(QString::fromLatin1(kRegisteredImage));
    else
        SetTrayImage(QString::fromLatin1(kDisabledImage));
}

// Sets all eight entries, so the result doesn't depend on the state before. Check for Updates is
// only disabled here, not hidden.
void NDApplication::ApplyOfflineMenu()
{
    SetEnabled(configurationAction_, true);
    SetEnabled(logInAction_, true);
    SetEnabled(logOutAction_, false);
    SetEnabled(quitAction_, true);
    SetEnabled(contactsAction_, false);
    SetEnabled(startMyMeetingAction_, false);
    SetEnabled(checkForUpdatesAction_, false);
    SetEnabled(manageAccountAction_, false);
}

void NDApplication::ApplyOnlineMenu()
{
    SetEnabled(configurationAction_, true);
    SetEnabled(logInAction_, false);
    SetEnabled(logOutAction_, true);
    SetEnabled(quitAction_, true);
    SetEnabled(contactsAction_, true);
    SetEnabled(startMyMeetingAction_, true);
    SetEnabled(checkForUpdatesAction_, true);
    SetEnabled(manageAccountAction_, true);
    HideCheckForUpdatesWhenDisabled(checkForUpdatesAction_);
}

// Differs from the online menu in two entries: Contacts and Start My Meeting are off.
void NDApplication::ApplyExternalMenu()
{
    SetEnabled(configurationAction_, true);
    SetEnabled(logInAction_, false);
    SetEnabled(logOutAction_, true);
    SetEnabled(quitAction_, true);
    SetEnabled(contactsAction_, false);
    SetEnabled(startMyMeetingAction_, false);
    SetEnabled(checkForUpdatesAction_, true);
    SetEnabled(manageAccountAction_, true);
    HideCheckForUpdatesWhenDisabled(checkForUpdatesAction_);
}

// Leaves Configuration, Log out, Quit and Contacts as they were, so a user who was signed in can
// still sign out while the connection is down.
void NDApplication::DisableSignedInActions()
{
    SetEnabled(logInAction_, false);
    SetEnabled(startMyMeetingAction_, false);
    SetEnabled(checkForUpdatesAction_, false);
    SetEnabled(manageAccountAction_, false);
}

void NDApplication::DisableLogInOutActions()
{
    SetEnabled(logInAction_, false);
    SetEnabled(logOutAction_, false);
}

// Online is tested before External, in the same order as in UpdateTrayIcon, so that menu and
// picture agree when both flags are set. The flag for the lost connection has to be cleared before
// the picture is chosen, or the picture would stay the disabled one.
void NDApplication::OnMenuStatusChanged(AppMenuState::Options options)
{
    ND_TRAY_LOG(ND_LOG_DEBUG,
                QStringLiteral("OnMenuStatusChanged (onlineState=%1)").arg(options.toInt()));
    if (options.testFlag(AppMenuState::Online))
    {
        ND_TRAY_LOG(ND_LOG_DEBUG, QStringLiteral("OnMenuStatusChanged to online"));
        ApplyOnlineMenu();
    }
    else if (options.testFlag(AppMenuState::External))
    {
        ND_TRAY_LOG(ND_LOG_DEBUG, QStringLiteral("OnMenuStatusChanged to external"));
        ApplyExternalMenu();
    }
    else
    {
        ND_TRAY_LOG(ND_LOG_DEBUG, QStringLiteral("OnMenuStatusChanged to offline"));
        ApplyOfflineMenu();
    }
    // A menu state comes with a settled portal state: signed in again, or signed out.
    connectivityLost_ = false;
    // Also while the animation runs: its next frame replaces the image again.
    UpdateTrayIcon(options);
    // Read later by the portal, action and animation handlers, which get no options of their own.
    menuState_ = options;
}

// The range checks need the enumerators to stay consecutive, from lost connectivity to restoring
// from sleep. Restoring from sleep falls only in the first range: entries go off, the picture
// stays. A state outside both ranges changes nothing.
void NDApplication::OnPortalStateChanged(NDControllerPortalState state)
{
    if (state >= ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
        state <= ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP)
        DisableSignedInActions();
    // Lost, reconnecting or reconnected: not signed in until the sign-in is back, which brings
    // its menu state. A wake-up from sleep restores the sign-in it had and keeps its picture.
    if (state >= ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
        state <= ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY)
    {
        // Stays set until the next OnMenuStatusChanged, so an animation that stops in the meantime
        // also ends on the disabled picture. menuState_ itself keeps the state from before the
        // loss.
        connectivityLost_ = true;
        UpdateTrayIcon(menuState_);
    }
}

void NDApplication::OnActionStateChanged(NDControllerActionState state)
{
    // The controller's own line ("Controller action state changed") tells the state.
    ND_TRAY_LOG(ND_LOG_DEBUG, QStringLiteral("Menu being changed because of action state =(%1) and "
                                             "online state=(%2)")
                                  .arg(static_cast<int>(state))
                                  .arg(menuState_.toInt()));
    if (state == ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT)
    {
        // Only the entries change; the picture and menuState_ wait for a menu state of their own.
        ApplyOfflineMenu();
        return;
    }
    // Lasts only in the in-call branch, since the external and online menus set this entry
    // themselves. While joining a room with an online menu state, for instance, it ends up
    // enabled.
    SetEnabled(startMyMeetingAction_, state == ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    if (InCall(state))
        DisableLogInOutActions();
    else if (menuState_.testFlag(AppMenuState::External))
        ApplyExternalMenu();
    else
        ApplyOnlineMenu();
}

// The frame counter is not reset, so a new run goes on where the last one stopped. Log in goes off
// here, and the animation's stop doesn't turn it on again; a later menu or action state does.
void NDApplication::OnStartIconAnimation()
{
    SetEnabled(logInAction_, false);
    if (animationTimer_ != nullptr)
        animationTimer_->start();
}

void NDApplication::OnIconAnimationTimer()
{
    // Seven ticks make a cycle: counts 0 to 5 each set their image, and count 6 sets none and
    // returns the counter to 0. Frame 5 is therefore seen for two intervals before frame 0 comes
    // back.
    const int frame = animationFrame_++;
    if (frame < kAnimationFrames)
    {
        SetTrayImage(QStringLiteral(":/images/trayIcon_logging_in_%1.png").arg(frame));
        return;
    }
    // The last frame stays one step longer.
    animationFrame_ = 0;
}

void NDApplication::OnStopIconAnimation()
{
    if (animationTimer_ != nullptr)
        animationTimer_->stop();
    // Drops the animation frame for the picture of the current state, which may have changed
    // during the run.
    UpdateTrayIcon(menuState_);
}

// Only the server is shown; the user name is left out of the balloon. Without an icon or balloon
// support nothing happens.
void NDApplication::OnInternalLogInStarted(QString server, QString /*user*/)
{
    if (trayIcon_ == nullptr || !QSystemTrayIcon::supportsMessages())
        return;
    trayIcon_->showMessage(QStringLiteral("NabroDesktop"), server, QSystemTrayIcon::Information,
                           kBalloonMs);
}

void NDApplication::OnLanguageChanged(NDLanguage /*language*/)
{
    RetranslateTrayActions();
}

void NDApplication::OnCheckForUpdate()
{
    emit reemitCheckForUpdate(true);
}

void NDApplication::OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Runs before any filtering, so the observer also hears single clicks and right clicks, and
    // hears a real double click twice: once for its first press and once for the double click.
    if (activationObserver_)
        activationObserver_(ipcActivation_);
    // The toolkit reports every press on the icon: a left press as a single click (also the first
    // half of each double click), a right press as the context menu, which it opens by itself.
    // Only a double click (or a second start's knock, which stands for one) asks for a window.
    if (reason != QSystemTrayIcon::DoubleClick)
    {
        ND_TRAY_LOG(
            ND_LOG_DEBUG,
            QStringLiteral("Application icon activated (reason=%1)").arg(static_cast<int>(reason)));
        return;
    }
    ND_TRAY_LOG_USER(ND_LOG_INFO, QStringLiteral("Double clicked the application icon"));
    if (controller_ == nullptr)
    {
        ND_TRAY_LOG_USER(ND_LOG_WARNING,
                         QStringLiteral("Controller isn't constructed yet. Ignoring application "
                                        "icon click"));
        return;
    }
    // Both states are read once, so the closing warning reports what the decision was based on.
    const NDControllerActionState action = controller_->GetActionState();
    const NDControllerPortalState portal = controller_->GetPortalState();
    ND_TRAY_LOG(ND_LOG_INFO, QStringLiteral("double click. Action=%1 Portal=%2 ")
                                 .arg(static_cast<int>(action))
                                 .arg(static_cast<int>(portal)));
    NDFavoritesWindow* favorites = controller_->GetFavoritesWindow();
    // A user whose connection is lost stays signed in: the program restores the sign-in once the
    // services are back, so the contacts window is the one that fits. A double click only brings
    // a window; it never ends a sign-in, neither this one nor an outside one.
    const bool lost = portal >= ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
                      portal <= ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY;
    bool handled = true;
    // A call comes first, whatever the portal state, so a connection lost during a call still
    // brings the call window.
    if (InCall(action))
    {
        ND_TRAY_LOG(ND_LOG_INFO, QStringLiteral("Showing Call window"));
        controller_->BringCallWindowToFront();
    }
    else if (portal == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
             portal == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE ||
             portal == ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP ||
             (lost && favorites != nullptr))
    {
        ND_TRAY_LOG(ND_LOG_INFO, QStringLiteral("May be Showing favorites"));
        const QDateTime closed =
            favorites != nullptr ? favorites->GetLastClosedTime() : QDateTime();
        // Only a second start's knock is held back; a real double click shows the window at once.
        // Without a window or a recorded closing time the date is invalid and the guard doesn't
        // apply. A knock 1 second after closing is ignored, one after 60 seconds opens the window.
        if (ipcActivation_ && closed.isValid() &&
            closed.msecsTo(QDateTime::currentDateTime()) <= kFavoritesClosedGuardMs)
        {
            handled = false;
        }
        else
        {
            ND_TRAY_LOG(ND_LOG_INFO, QStringLiteral("Showing favorites"));
            controller_->OnShowFavoritesWindowAndForceForeground();
        }
    }
    else
    {
        ND_TRAY_LOG(ND_LOG_INFO, QStringLiteral("Show login window"));
        controller_->OnShowLoginWindow();
    }
    if (!handled)
        ND_TRAY_LOG(ND_LOG_WARNING, QStringLiteral("NO action is taken on double click. Action=%1 "
                                                   "Portal=%2 ")
                                        .arg(static_cast<int>(action))
                                        .arg(static_cast<int>(portal)));
}
