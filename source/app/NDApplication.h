#pragma once
// The desktop program's application object: the one QApplication of the process. Set-up makes
// sure only one copy runs for the user (a later start hands "HOWDY" over the single-instance
// socket and ends), loads the fonts, the style sheet and the language, names the GUI thread and
// starts the customization manager. Afterwards it answers a later start's knock, reloads the
// translation when asked and ends the process when the controller asks it to.
//
// Set-up also makes the controller, whose client bridge starts the client library; a library that
// does not start ends set-up with NDGUIException. The controller goes before the single-instance
// objects at every end.
//
// The program lives in the tray: the tray icon shows whether the user is signed in (and animates
// while a sign-in runs), its double click opens the window that fits, and its context menu holds
// the program's main commands, filtered once by the customization's features and enabled as the
// controller announces its menu, portal and action states.
//
// Everything here runs on the GUI thread.

#include <QApplication>
#include <QSharedPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>

#include "NDController.h"
#include "NDImage.h"
#include "NDProgramInfo.h"
#include "NDSettings.h"

class NDCustomizationManager;
class NDIPCClient;
class NDIPCServer;
class NDNCPBase;
class QAction;
class QMenu;
class QTimer;
class QTranslator;

class NDApplication : public QApplication
{
    Q_OBJECT

public:
    // The one application object; the first call keeps the argument vector and builds it, later
    // calls return it unchanged.
    static NDApplication* Instance(int& argc, char** argv);
    // The argument vector the object was built with (after the toolkit took out its options).
    static char** GetArgv();

    NDApplication(int& argc, char** argv);
    ~NDApplication() override;

    // True when this process is the program's one instance and may run the event loop; false
    // when it handed the start over to a running copy or cannot own the single-instance name.
    bool Setup();

    NDController* GetController() const { return controller_; }
    NDLanguage GetLanguage() const { return language_; }
    NDImageResourceManager* GetImageResourceManager() { return &imageResourceManager_; }
    NDIPCServer* GetIPCServer() const { return ipcServer_; }
    NDIPCClient* GetIPCClient() const { return ipcClient_; }
    QTranslator* GetTranslator() const { return translator_; }
    // True only while an activation that came through the single-instance socket runs.
    bool IsIPCActivation() const { return ipcActivation_; }

    // Replaces the installed translation with the one of the code (see the source for the
    // search) and sets the language.
    void LoadLanguage(const QString& code);

    bool event(QEvent* event) override;

    // Internal, for the constructor and tests: whether an argument after the program name asks
    // for the audio-only mode.
    static bool HasAudioOnlyArgument(int argc, char** argv);
    // Internal, set-up's choice of language: the stored one, else the system locale's (stored
    // back as the loaded language's code, empty when that is none of the known ones).
    void ChooseLanguage();

    // Internal: tests replace how set-up starts the customization manager (default its
    // StartInThread), and see each tray activation with the IPC activation flag as it was.
    using CustomizationStarter = std::function<bool(NDCustomizationManager&)>;
    void SetCustomizationStarter(CustomizationStarter starter) { customizationStarter_ = starter; }
    using ActivationObserver = std::function<void(bool ipcActivation)>;
    void SetActivationObserver(ActivationObserver observer) { activationObserver_ = observer; }
    // Internal: the client bridge set-up's controller makes (default the program's own, over the
    // client library); tests give a recording one.
    using BridgeFactory = std::function<NDNCPBase*()>;
    void SetBridgeFactory(BridgeFactory factory) { bridgeFactory_ = factory; }

    // Internal, for tests: the tray's objects, the image last set on the icon (its resource
    // name), the animation's next frame and the stored menu state.
    QSystemTrayIcon* GetTrayIcon() const { return trayIcon_; }
    QMenu* GetTrayMenu() const { return trayMenu_; }
    QTimer* GetAnimationTimer() const { return animationTimer_; }
    const QString& GetTrayImage() const { return trayImage_; }
    int GetAnimationFrame() const { return animationFrame_; }
    AppMenuState::Options GetMenuState() const { return menuState_; }
    // Internal, set-up's filling of the tray menu by the enabled features (tests fill it again
    // after changing the mask).
    void FillTrayMenu();

signals:
    void reemitCheckForUpdate(bool manual);

public slots:
    void OnMenuStatusChanged(AppMenuState::Options options);
    // One 200 ms step of the login animation: frames 0 to 5, then one step without a change.
    void OnIconAnimationTimer();
    // Log in off and the animation running, from the frame where it stopped.
    void OnStartIconAnimation();
    // The animation stops and the icon shows the stored menu state again.
    void OnStopIconAnimation();
    // The balloon of an automatic sign-in, where the tray shows balloons.
    void OnInternalLogInStarted(QString server, QString user);
    void OnPortalStateChanged(NDControllerPortalState state);
    void OnActionStateChanged(NDControllerActionState state);
    // A double click opens the call window in a call, the favourites window when signed in,
    // signs a guest or a user without connection out, and shows the login window otherwise.
    void OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void OnLanguageChanged(NDLanguage language);
    void OnLanguageRequired(NDLanguage language);
    // Deletes the controller and the single-instance server and client, then exit(0).
    void OnTerminate();
    void OnIPCMessageReceived(QString message);
    void OnActOnIPCMessage();
    // The tray's Check for Updates: a check the user asked for.
    void OnCheckForUpdate();

private:
    void CreateTray();
    void CreateTrayActions();
    void ConnectControllerToTray();
    void RetranslateTrayActions();
    void ApplyOfflineMenu();
    void ApplyOnlineMenu();
    void ApplyExternalMenu();
    void DisableSignedInActions();
    void DisableLogInOutActions();
    void UpdateTrayIcon(AppMenuState::Options options);
    void SetTrayImage(const QString& name);

    QAction* quitAction_ = nullptr;
    QAction* configurationAction_ = nullptr;
    QAction* logInAction_ = nullptr;
    QAction* logOutAction_ = nullptr;
    QAction* contactsAction_ = nullptr;
    QAction* startMyMeetingAction_ = nullptr;
    QAction* checkForUpdatesAction_ = nullptr;
    QAction* manageAccountAction_ = nullptr;
    QTimer* animationTimer_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    NDController* controller_ = nullptr;
    QTranslator* translator_ = nullptr;
    NDLanguage language_ = ND_LANGUAGE_ENGLISH;
    QSharedPointer<NDCustomizationManager> customizationManager_;
    NDImageResourceManager imageResourceManager_;
    NDIPCServer* ipcServer_ = nullptr;
    NDIPCClient* ipcClient_ = nullptr;
    bool ipcActivation_ = false;
    AppMenuState::Options menuState_ = AppMenuState::Offline;
    // The connection to the services was lost while signed in; until the next menu state the
    // tray shows the offline picture.
    bool connectivityLost_ = false;
    int animationFrame_ = 0;
    QString trayImage_;

    CustomizationStarter customizationStarter_;
    ActivationObserver activationObserver_;
    BridgeFactory bridgeFactory_;
};
