#include "NDLogCollector.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <cstring>
#include <vector>

#include "NDSettings.h"

extern char** environ;

namespace
{
// What a child that could not become the script ends with (-1, seen as 255).
constexpr int kExecFailedStatus = -1;
// A child ended by a signal is reported as a shell does.
constexpr int kSignalBase = 128;
constexpr int kForkFailedCode = -1;
}  // namespace

class NDLogCollectorPrivate
{
public:
    QString scriptPath;
};

NDLogCollector::NDLogCollector(QObject* parent)
    : NDLogCollector(parent, NDInstalledPath(QStringLiteral("nabro-profile.sh")))
{
}

NDLogCollector::NDLogCollector(QObject* parent, const QString& scriptPath)
    : QThread(parent), d(QSharedPointer<NDLogCollectorPrivate>::create())
{
    d->scriptPath = scriptPath;
    if (parent != nullptr)
        connect(this, SIGNAL(SigDiagnosticsComplete(QString)), parent,
                SLOT(OnDiagnosticsComplete(QString)));
}

NDLogCollector::~NDLogCollector()
{
    wait();
}

QString NDLogCollector::ArchiveName(const QDateTime& started)
{
    return started.toString(QStringLiteral("'nabro-debug-'yyyyMMdd-HHmmss'.tar.gz'"));
}

void NDLogCollector::run()
{
    // Everything the child needs is made here: after the fork it may only change directory and
    // exec, because the other threads' locks (the allocator's among them) stay taken in it.
    const QByteArray script = QFile::encodeName(d->scriptPath);
    const bool haveHome = qEnvironmentVariableIsSet("HOME");
    const QByteArray home = qgetenv("HOME");
    char* const arguments[] = {const_cast<char*>(script.constData()), nullptr};
    // The script names its archive as the user is told: the name of the moment it is started
    // goes to it in its environment, beside the program's own.
    const QDateTime started = QDateTime::currentDateTime();
    const QByteArray archive = "NABRO_DIAGNOSTICS_ARCHIVE=" + ArchiveName(started).toLatin1();
    std::vector<char*> environment;
    environment.push_back(const_cast<char*>(archive.constData()));
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "NABRO_DIAGNOSTICS_ARCHIVE=", 26) != 0)
            environment.push_back(*entry);
    environment.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0)
    {
        if (haveHome && ::chdir(home.constData()) == 0)
            (void)::chdir("Desktop");
        ::execve(script.constData(), arguments, environment.data());
        ::_exit(kExecFailedStatus);
    }

    int code = 0;
    if (child < 0)
    {
        code = kForkFailedCode;
    }
    else
    {
        int status = 0;
        pid_t ended;
        do ended = ::waitpid(child, &status, 0);
        while (ended < 0 && errno == EINTR);
        if (ended != child)
            code = kForkFailedCode;
        else if (WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            code = kSignalBase + WTERMSIG(status);
        else
            code = kForkFailedCode;
    }

    const QString text = code == 0
                             ? QCoreApplication::translate(
                                   "QTND", "APP_STRINGS_UND_GENERATE_DIAGNOSTICS_REPORT_COMPLETE")
                                   .arg(ArchiveName(started))
                             : QCoreApplication::translate(
                                   "QTND", "APP_STRINGS_UND_GENERATE_DIAGNOSTICS_REPORT_ERROR")
                                   .arg(code);
    emit SigDiagnosticsComplete(text);
}
