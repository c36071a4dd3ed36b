#include "NDControllerPrivate.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <cerrno>

#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRunAtStartupManager.h"
#include "NDSettings.h"

namespace
{
constexpr const char* kLinkOnRestartSetting = "LinkOnRestart";
// One day less one millisecond.
constexpr qint64 kRecentCheckMilliseconds = 86399999;

// Writes the whole buffer, retrying after signals; safe between fork and exec.
void WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}
}  // namespace

NDControllerPrivate::NDControllerPrivate()
    : NDControllerPrivate(NDInstalledPath(QStringLiteral("nabro-updater.sh")),
                          &NDCreateCertificateService)
{
}

NDControllerPrivate::NDControllerPrivate(
    const QString& updaterScript,
    std::function<QSharedPointer<NDCertificateService>()> certificateService)
    : messageBox(QSharedPointer<NDMessageBox>::create()),
      lastVersionCheck(QDateTime::currentDateTime()),
      presentationApplications({QStringLiteral("Microsoft PowerPoint"),
                                QStringLiteral("PowerPoint Slide Show "),
                                QStringLiteral("Keynote")}),
      autostartSystemEntry(QString::fromLatin1(NDRunAtStartupManager::kSystemEntry)),
      updaterScript(updaterScript),
      certificateService(std::move(certificateService))
{
}

NDControllerPrivate::~NDControllerPrivate()
{
    // The update window kept alive goes with its keeper.
    delete softwareUpdateWindow.data();
}

void NDControllerPrivate::ShowMessage(const QString& text)
{
    messageBox->SetMode(0);
    messageBox->SetText(text);
    messageBox->raise();
    messageBox->exec();
}

void NDControllerPrivate::CloseMessage()
{
    if (messageBox->isVisible())
        messageBox->close();
}

void NDControllerPrivate::RaiseMessageBox()
{
    if (messageBox->isVisible())
        messageBox->raise();
}

void NDControllerPrivate::TakeUpdateUrl(NDRequestResponseSoftwareUpdate* answer)
{
    updateUrl = answer->GetDownloadUrl();
}

void NDControllerPrivate::SetLastVersionCheckToNow()
{
    lastVersionCheck = QDateTime::currentDateTime();
}

bool NDControllerPrivate::DidWeCheckUpgradeRecently()
{
    const qint64 elapsed = lastVersionCheck.msecsTo(QDateTime::currentDateTime());
    if (elapsed < 0 || elapsed > kRecentCheckMilliseconds)
        return false;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("we checked version recently  ie %1 seconds before").arg(elapsed / 1000));
    return true;
}

void NDControllerPrivate::SetCheckStartedByUser(bool byUser)
{
    checkStartedByUser = byUser;
}

bool NDControllerPrivate::IsCheckStartedByUser() const
{
    return checkStartedByUser;
}

void NDControllerPrivate::SetPortalPrefix(const QString& prefix)
{
    portalPrefix = prefix;
}

QString NDControllerPrivate::GetPortalPrefix() const
{
    return portalPrefix;
}

void NDControllerPrivate::SetSavedPortalState(NDControllerPortalState state)
{
    savedPortalState = state;
}

NDControllerPortalState NDControllerPrivate::GetSavedPortalState() const
{
    return savedPortalState;
}

void NDControllerPrivate::SetSoftwareUpdateWindow(QObject* window)
{
    if (softwareUpdateWindow && softwareUpdateWindow.data() != window)
        delete softwareUpdateWindow.data();
    softwareUpdateWindow = window;
}

QPointer<QObject> NDControllerPrivate::GetSoftwareUpdateWindow() const
{
    return softwareUpdateWindow;
}

bool NDControllerPrivate::IsPresentationApplication(const QString& name) const
{
    return presentationApplications.contains(name);
}

bool NDControllerPrivate::IsPresentationApplication(const QString& name, bool second) const
{
    if (second)
        return presentationApplications.contains(name);
    // The programs' own window names, without the slide show's.
    return name == QLatin1String("Microsoft PowerPoint") || name == QLatin1String("Keynote");
}

NDReturnSuccessAndContinue NDControllerPrivate::Install(const QString& file)
{
    // The signature is looked at whatever the setting says: a downloaded program runs by itself
    // only when it verifies. With the check off, one that does not is left to the user to run by
    // hand (continue) instead of being refused.
    const QSharedPointer<NDCertificateService> service =
        certificateService ? certificateService() : nullptr;
    const int status = service ? service->VerifyFileSignature(file) : 1;
    if (status == 0 || status == 3)
        return {true, true};
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
          QStringLiteral("Could not run setup (%1), as it is not signed").arg(file));
    if (!NDCustomizationManager::GetVerifyInstallCert())
        return {false, true};
    return {false, false};
}

bool NDControllerPrivate::RunUpdater(const QString& file)
{
    // Everything the child needs is made before the fork: between fork and exec the child of
    // this threaded process may only call what is safe after fork.
    const QByteArray script = QFile::encodeName(updaterScript);
    const QByteArray argument = file.toLocal8Bit();
    char* const argv[] = {const_cast<char*>(script.constData()),
                          const_cast<char*>(argument.constData()), nullptr};
    updaterExitStatus = -1;
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0)
    {
        close(errorPipe[0]);
        execv(argv[0], argv);
        const int error = errno;
        WriteAll(errorPipe[1], &error, sizeof error);
        _exit(127);
    }
    close(errorPipe[1]);
    if (child < 0)
    {
        close(errorPipe[0]);
        return false;
    }
    // The pipe closes without data on a successful exec.
    int execError = 0;
    ssize_t got;
    do got = read(errorPipe[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    int status = 0;
    pid_t waited;
    do waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    updaterExitStatus = waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (got == ssize_t(sizeof execError))
    {
        QString text =
            QCoreApplication::translate("QTND", "APP_STRINGS_UND_RUN_DOWNLOAD_MANUALLY").arg(file);
        text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        text += QStringLiteral(", error = %1").arg(execError);
        // The user is sent to the file: it stays where the box says after the program has ended.
        if (downloadFolder && file.startsWith(downloadFolder->path() + QLatin1Char('/')))
            downloadFolder->setAutoRemove(false);
        messageBox->SetMode(0);
        messageBox->SetWordWrap(true);
        messageBox->SetText(text);
        messageBox->raise();
        messageBox->exec();
        return false;
    }
    return updaterExitStatus == 0;
}

void NDControllerPrivate::SetProxySettings(const NDProxySettings& settings)
{
    proxySettings = settings;
}

NDProxySettings NDControllerPrivate::GetProxySettings() const
{
    return proxySettings;
}

QString NDControllerPrivate::DownloadFolder()
{
    // A name in the shared temporary folder that anyone can predict from the time could be taken
    // first by another user, with a file that would run at the next shutdown.
    if (downloadFolder.isNull())
    {
        downloadFolder = QSharedPointer<QTemporaryDir>::create();
        if (!downloadFolder->isValid())
        {
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
                  QStringLiteral("No folder for downloads: %1").arg(downloadFolder->errorString()));
            downloadFolder.reset();
            return QString();
        }
    }
    return downloadFolder->path();
}

QString NDControllerPrivate::GetLinkOnRestart() const
{
    return NDSettings()->value(QString::fromLatin1(kLinkOnRestartSetting)).toString();
}

void NDControllerPrivate::SetLinkOnRestart(const QString& link)
{
    NDSettings()->setValue(QString::fromLatin1(kLinkOnRestartSetting), link);
}
