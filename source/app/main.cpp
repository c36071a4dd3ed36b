// The desktop program's start: the SIGHUP restart, the core-file limit, the resources, the one
// application object and its set-up, the tray check and the event loop; and the exit codes. The
// version helpers live with the application object, in the library, since every part uses them.
//
// A SIGHUP asks for an orderly end followed by a new start with the same arguments. The handler
// only writes one byte to a pipe; a socket notifier on the GUI thread reads it, so the shutdown
// and the restart's registration never interrupt the event loop, the heap or a lock half way.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QSharedPointer>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <exception>

#include "NDApplication.h"
#include "NDGUIException.h"

void NDSighupHandler(int signalNumber);
void NDTerminateApplication();
void NDRestartAtExit();

namespace
{
// Written by the GUI thread and the signal handler only.
volatile sig_atomic_t g_restartUnderway = 0;
volatile sig_atomic_t g_argvStored = 0;
char** g_storedArgv = nullptr;
// The self-pipe: the handler writes, the GUI thread reads.
int g_sighupPipe[2] = {-1, -1};

const char kRestartRequest = 'R';
const char kNotice = 'N';

void PrintLine(const char* line)
{
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Each byte is one SIGHUP: its notice line first, then the restart if it asked for one. All
// bytes already there are reported before the restart ends the process.
void HandleSighupBytes()
{
    char bytes[64];
    bool restart = false;
    for (;;)
    {
        const ssize_t count = read(g_sighupPipe[0], bytes, sizeof bytes);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
        {
            PrintLine("main(): sighup restart requested");
            restart = restart || bytes[i] == kRestartRequest;
        }
    }
    if (restart)
    {
        atexit(NDRestartAtExit);
        NDTerminateApplication();
    }
}

// A SIGHUP whose byte the event loop never read (the start handed over or failed) is reported
// all the same.
void ReportPendingNotices()
{
    if (g_sighupPipe[0] < 0)
        return;
    char bytes[64];
    ssize_t count;
    while ((count = read(g_sighupPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i) PrintLine("main(): sighup restart requested");
}

void SetUpSighup()
{
    if (pipe2(g_sighupPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_sighupPipe[0] = g_sighupPipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = NDSighupHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(SIGHUP, &action, nullptr) != 0)
        PrintLine("main(): sigaction() returned error!");
    // A restart blocks SIGHUP across the new image's start (see NDRestartAtExit); with the handler
    // in place again a SIGHUP that came meanwhile is delivered now, as a notice.
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &hangup, nullptr);
}

void RaiseCoreLimit()
{
#ifdef ND_DEVELOPER_BUILD
    // Only developer builds dump core: a core of the desktop holds the account's password, the
    // portal token and media keys, readable by any process of the user.
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0)
    {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_CORE, &limit);
    }
#endif
}

void PrintException(const NDGUIException& exception)
{
    fprintf(stderr, "%s\n%s\n", exception.message.toLocal8Bit().constData(),
            exception.advice.toLocal8Bit().constData());
    fflush(stderr);
}

// The TCP port of the client library's helper endpoint on 127.0.0.1.
constexpr quint16 kHelperPort = 63457;

// Whether another program holds the helper endpoint's port: the library cannot start then.
bool HelperPortHeld()
{
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // As the library's listener binds: the connections of an earlier run waiting out their close
    // hold nothing.
    const int one = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kHelperPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool held =
        bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == EADDRINUSE;
    close(probe);
    return held;
}

// A start the client library refused is also told on the screen, where a user who started the
// program from a menu looks: with the port when another program holds it.
void ShowStartFailure(const NDGUIException& exception)
{
    QString advice = exception.advice;
    if (HelperPortHeld())
    {
        const QString held = QStringLiteral(
                                 "The port %1 on 127.0.0.1, which NabroDesktop needs for its "
                                 "helper endpoint, is held by another program.")
                                 .arg(kHelperPort);
        fprintf(stderr, "%s\n", held.toLocal8Bit().constData());
        fflush(stderr);
        advice = held + QStringLiteral("\n\n") + advice;
    }
    // Only on a display: without one nobody could answer the box.
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("NabroDesktop"), exception.message,
                    QMessageBox::Ok);
    box.setInformativeText(advice);
    box.exec();
}

// The application object while main's owner holds it. main keeps the owner itself: an owner
// with static storage would destroy the object during the exit that ends every orderly end, with
// the event loop that runs it still on the stack.
NDApplication* g_application = nullptr;

// Lets go of the application object as main returns.
void Release(QSharedPointer<NDApplication>& owner)
{
    g_application = nullptr;
    owner.reset();
    ReportPendingNotices();
}
}  // namespace

void NDSighupHandler(int)
{
    const int savedErrno = errno;
    char byte = kNotice;
    if (!g_restartUnderway && g_argvStored)
    {
        g_restartUnderway = 1;
        byte = kRestartRequest;
    }
    if (g_sighupPipe[1] >= 0)
    {
        const ssize_t written = write(g_sighupPipe[1], &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

void NDTerminateApplication()
{
    if (g_application != nullptr)
        g_application->OnTerminate();
    ::exit(0);
}

void NDRestartAtExit()
{
    // From here a SIGHUP stays pending until the new image has its handler again: without this a
    // SIGHUP between exec and that point would end the program.
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hangup, nullptr);
    // Notices that came after the restart was decided.
    ReportPendingNotices();
    PrintLine("main(): restarting client");
    fflush(stderr);
    // The new image gets only standard input, output and error. The descriptors are closed by
    // the exec itself, not here: should the exec fail, the exit goes on, and its handlers join
    // the toolkit's threads, which are woken through descriptors of their own.
    for (int fd = 3; fd < 512; ++fd)
    {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0)
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    if (g_storedArgv != nullptr)
        execvp(g_storedArgv[0], g_storedArgv);
}

int main(int argc, char** argv)
{
    // Before anything starts a thread: setenv races getenv on other threads. They only reach
    // programs started later.
    setenv("QT_HIDPI_AWARE", "1", 1);
    setenv("QT_HIGHDPI_AWARE", "1", 1);
    SetUpSighup();
    RaiseCoreLimit();
    Q_INIT_RESOURCE(NabroDesktop);

    QSharedPointer<NDApplication> owner;
    try
    {
        owner = QSharedPointer<NDApplication>(NDApplication::Instance(argc, argv));
        g_application = owner.data();
        QSocketNotifier notifier(g_sighupPipe[0], QSocketNotifier::Read);
        notifier.setEnabled(g_sighupPipe[0] >= 0);
        QObject::connect(&notifier, &QSocketNotifier::activated, [] { HandleSighupBytes(); });

        if (!owner->Setup())
        {
            Release(owner);
            return 0;
        }
        g_storedArgv = argv;
        g_argvStored = 1;

        if (!QSystemTrayIcon::isSystemTrayAvailable())
            throw NDGUIException(ND_GUI_EXCEPTION_NO_TRAY, 3,
                                 QStringLiteral("No Tray Area Available"),
                                 QStringLiteral("This platform doesn't support a tray area. ND "
                                                "requires a tray area to run."));
        owner->setQuitOnLastWindowClosed(false);
        const int result = owner->exec();
        Release(owner);
        return result;
    }
    catch (const NDGUIException& exception)
    {
        // A start that failed is not a start that handed over: the caller sees status 1.
        PrintException(exception);
        if (exception.kind == ND_GUI_EXCEPTION_CANNOT_START && owner)
            ShowStartFailure(exception);
        Release(owner);
        return 1;
    }
    catch (...)
    {
        Release(owner);
        return 1;
    }
}
