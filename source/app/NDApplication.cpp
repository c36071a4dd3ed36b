#include "NDApplication.h"

#include <stdlib.h>

#include <QAction>
#include <QDebug>
#include <QFile>
#include <QFontDatabase>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QtGlobal>
#include <cstring>

#include "NDContact.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDIPC.h"
#include "NDLog.h"
#include "NDProgramIcon.h"
#include "NDUserDirectories.h"

#define ND_APP_LOG(level, text) NDLog(__FILE__, __LINE__, Q_FUNC_INFO, level, text)
#define ND_APP_LOG_USER(level, text) NDLogUserAction(__FILE__, __LINE__, Q_FUNC_INFO, level, text)

namespace
{
NDApplication* g_application = nullptr;
char** g_argv = nullptr;

const char* const kServerMessage = "HOWDY";
const int kIPCActionDelayMs = 250;
const int kAnimationIntervalMs = 200;

// The contacts' signed-in identity: the application object's controller's, while there is one.
bool ControllerSignedInIdentity(QString* entityId, QString* displayName)
{
    auto* application = qobject_cast<NDApplication*>(QCoreApplication::instance());
    NDController* controller = application != nullptr ? application->GetController() : nullptr;
    if (controller == nullptr)
        return false;
    const QString id = controller->GetLoggedEntityID();
    if (id.isEmpty())
        return false;
    if (entityId != nullptr)
        *entityId = id;
    if (displayName != nullptr)
        *displayName = controller->GetDisplayName();
    return true;
}
}  // namespace

NDApplication* NDApplication::Instance(int& argc, char** argv)
{
    if (g_application == nullptr)
    {
        g_argv = argv;
        g_application = new NDApplication(argc, argv);
    }
    return g_application;
}

char** NDApplication::GetArgv()
{
    return g_argv;
}

NDApplication::NDApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Every image widget draws through the application's one cache; without it installed they
    // all draw nothing.
    NDSetCurrentImageResourceManager(&imageResourceManager_);
    // The contacts ask the controller who is signed in through the application object.
    NDSetSignedInIdentityReader(&ControllerSignedInIdentity);
    // Makes the toolkit build its font database now, before set-up adds the program's fonts.
    QFontDatabase::families();
    if (HasAudioOnlyArgument(argc, argv))
        NDAudioOnlyMode = true;
}

bool NDApplication::HasAudioOnlyArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-novideo") == 0 || std::strcmp(argv[i], "-AudioOnly") == 0)
            return true;
    }
    return false;
}

NDApplication::~NDApplication()
{
    ND_APP_LOG(ND_LOG_INFO, QStringLiteral("Begin Application Destructor"));
    // Each pointer is cleared at once: the controller's teardown below may still announce states
    // to the tray's slots.
    for (QAction** action :
         {&quitAction_, &configurationAction_, &logInAction_, &logOutAction_, &contactsAction_,
          &startMyMeetingAction_, &checkForUpdatesAction_, &manageAccountAction_})
    {
        delete *action;
        *action = nullptr;
    }
    delete trayMenu_;
    trayMenu_ = nullptr;
    delete trayIcon_;
    trayIcon_ = nullptr;
    delete animationTimer_;
    animationTimer_ = nullptr;
    delete controller_;
    controller_ = nullptr;
    delete ipcServer_;
    ipcServer_ = nullptr;
    delete ipcClient_;
    ipcClient_ = nullptr;
    // The texts stay translated until here; nothing is shown after the application ends.
    delete translator_;
    translator_ = nullptr;
    ND_APP_LOG(ND_LOG_INFO, QStringLiteral("End Application Destructor"));
    if (NDCurrentImageResourceManager() == &imageResourceManager_)
        NDSetCurrentImageResourceManager(nullptr);
    if (g_application == this)
        g_application = nullptr;
}

bool NDApplication::event(QEvent* event)
{
    return QApplication::event(event);
}

bool NDApplication::Setup()
{
    ipcClient_ = new NDIPCClient(NDIPCServerName(), this);
    ipcClient_->send_MessageToServer(QString::fromLatin1(kServerMessage));
    if (!ipcClient_->HasError())
        return false;

    ipcServer_ = new NDIPCServer(NDIPCServerName(), this);
    connect(ipcServer_, &NDIPCServer::messageReceived, this, &NDApplication::OnIPCMessageReceived);
    if (ipcServer_->HasError())
        return false;

    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/avenir_light.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/avenir_black.ttf"));

    NDUserDirectories::GetUserDataDirectory();

    QFile styleSheet(QStringLiteral(":/qss/default.qss"));
    QString styleText;
    if (styleSheet.open(QIODevice::ReadOnly))
        styleText = QString::fromLatin1(styleSheet.readAll());
    setStyleSheet(styleText);
    // Every window without an icon of its own shows the program's in the title bar and task bar.
    setWindowIcon(NDProgramIcon());

    ChooseLanguage();

    customizationManager_ = QSharedPointer<NDCustomizationManager>::create(this);

    QThread::currentThread()->setObjectName(QStringLiteral("NabroDesktop-UI"));

    // Its construction makes the call window and the client bridge, which starts the client
    // library: a library that does not start throws out of here to main.
    controller_ = new NDController(
        this, bridgeFactory_ ? bridgeFactory_ : NDController::ProgramBridgeFactory());
    // Queued: the end deletes the controller, which must not be inside its own code then.
    connect(controller_, &NDController::Terminate, this, &NDApplication::OnTerminate,
            Qt::QueuedConnection);
    // The favourites window's first show after the start checks for a software update.
    controller_->SetCheckForUpdateOnShow(true);

    // The run that reads the installer's one-time settings hands them to this controller.
    customizationManager_->SetOneTimeSettingsConsumer(
        [controller = QPointer<NDController>(controller_)](bool disableAutoStart,
                                                           const QString& webProxyPassword)
        {
            if (controller)
                controller->ApplyInstallerSettings(disableAutoStart, webProxyPassword);
        });

    ND_APP_LOG_USER(ND_LOG_INFO, QStringLiteral("NabroDesktop Launched."));
    ND_APP_LOG(ND_LOG_INFO, QStringLiteral("NabroDesktop - Version: %1").arg(NDVersionString()));
    ND_APP_LOG(ND_LOG_INFO, QStringLiteral("Qt Version: %1").arg(QString::fromLatin1(qVersion())));

    const bool customizationStarted = customizationStarter_
                                          ? customizationStarter_(*customizationManager_)
                                          : customizationManager_->StartInThread();
    if (!customizationStarted)
        ND_APP_LOG(ND_LOG_WARNING, QStringLiteral("Error in customization"));

    // The two variables QT_HIDPI_AWARE and QT_HIGHDPI_AWARE are set by main before any thread
    // starts: setting them here would race getenv on the customization thread.
    ND_APP_LOG(ND_LOG_DEBUG, QStringLiteral("After customization thread started"));
    controller_->SetLanguage(language_);
    ND_APP_LOG(ND_LOG_DEBUG, QStringLiteral("Debugging information available"));

    CreateTray();
    connect(controller_, &NDController::CheckForUpdates, controller_,
            &NDController::OnCheckForUpdate);
    trayIcon_->show();
    animationTimer_ = new QTimer;
    animationTimer_->setInterval(kAnimationIntervalMs);
    connect(animationTimer_, &QTimer::timeout, this, &NDApplication::OnIconAnimationTimer);

    controller_->StartUp();

    // The features are read once, with the mask of this moment.
    FillTrayMenu();
    trayIcon_->setContextMenu(trayMenu_);
    SetTrayImage(QStringLiteral(":/images/trayIcon_disabled.png"));
    ApplyOfflineMenu();
    return true;
}

void NDApplication::ChooseLanguage()
{
    const QVariant stored = NDSettingsRead(QStringLiteral("general"), QStringLiteral("language"));
    QString code;
    if (stored.isValid())
        code = stored.toString();
    bool fromSystem = false;
    if (!stored.isValid() || code.isEmpty())
    {
        // The default locale is the system's unless something set another one.
        code = QLocale().name();
        if (code.isEmpty())
            code = QStringLiteral("en");
        fromSystem = true;
    }
    LoadLanguage(code);
    if (fromSystem)
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("language"),
                        NDLanguageToCode(language_));
}

void NDApplication::LoadLanguage(const QString& code)
{
    if (translator_ != nullptr)
    {
        removeTranslator(translator_);
        delete translator_;
    }
    translator_ = new QTranslator;
    const QString directory = QStringLiteral(":/translation");
    // QTranslator::load shortens the name at its last "_" or "." until a file is found.
    if (!translator_->load(QStringLiteral("qtnd_") + code, directory) &&
        !translator_->load(QStringLiteral(":/translation/qtnd_en.qm")))
        ND_APP_LOG(ND_LOG_FATAL, QStringLiteral("No Language can be loaded"));
    installTranslator(translator_);

    language_ = NDLanguageFromCode(code);
    if (language_ == ND_LANGUAGE_NONE)
    {
        const int cut = code.indexOf(QLatin1Char('_'));
        language_ = NDLanguageFromCode(cut < 0 ? QString() : code.left(cut));
    }
}

void NDApplication::OnLanguageRequired(NDLanguage language)
{
    LoadLanguage(NDLanguageToCode(language));
}

void NDApplication::OnTerminate()
{
    // The controller first: its teardown ends the client bridge's thread and the client library
    // while the single-instance name is still held, so a next start cannot overlap it.
    delete controller_;
    controller_ = nullptr;
    delete ipcServer_;
    ipcServer_ = nullptr;
    delete ipcClient_;
    ipcClient_ = nullptr;
    ::exit(0);
}

void NDApplication::OnIPCMessageReceived(QString message)
{
    qDebug().noquote() << QStringLiteral("IPC MSG Arrived: ") + message;
    QTimer::singleShot(kIPCActionDelayMs, this, &NDApplication::OnActOnIPCMessage);
}

void NDApplication::OnActOnIPCMessage()
{
    ipcActivation_ = true;
    OnTrayIconActivated(QSystemTrayIcon::DoubleClick);
    ipcActivation_ = false;
}
