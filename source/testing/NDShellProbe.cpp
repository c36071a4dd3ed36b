// One side of a shell-helper test in a process of its own, chosen by the arguments; everything it
// learns goes to standard output, one "key=value" line each, flushed at once.
//   NDShellProbe server <name> [<block ms>]  listens; "listening=1|0"; with a block time the GUI
//                                            thread then sleeps that long ("unblocked" after);
//                                            "message=<text>" for the first message, then exits
//   NDShellProbe client <name>               sends "HOWDY"; "error=1|0"
//   NDShellProbe data-dir [remove|threads]   asks for the data directory twice; "path=<path>"
//                                            per call and "debug=<line>" per debug line written;
//                                            with "remove" the directory is removed between the
//                                            calls and "exists=1|0" tells whether it came back;
//                                            with "threads" eight threads make the first call at
//                                            once, and "paths=<n>" counts the equal answers
//   NDShellProbe ping <host> <sets> <pings>  SetHost that many times ("sethost=1|0" each), then
//                                            Ping ("ping=<result>" each); "log=<level>|<text>"
//                                            for every desktop log line

#include <stdio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "NDIPC.h"
#include "NDUserDirectories.h"
#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxOs.h"
#include "linux/NDPing.h"

namespace
{
void Say(const QString& line)
{
    printf("%s\n", line.toLocal8Bit().constData());
    fflush(stdout);
}

void SayDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg)
        Say(QStringLiteral("debug=") + message);
}

int Server(QCoreApplication& application, const QString& name, int blockMs)
{
    NDIPCServer server(name);
    QObject::connect(&server, &NDIPCServer::messageReceived, &application,
                     [&application](const QString& message)
                     {
                         Say(QStringLiteral("message=") + message);
                         application.quit();
                     });
    Say(QStringLiteral("listening=%1").arg(server.HasError() ? 0 : 1));
    if (server.HasError())
        return 1;
    if (blockMs > 0)
    {
        QThread::msleep(static_cast<unsigned long>(blockMs));
        Say(QStringLiteral("unblocked"));
    }
    // Never outlives a test that forgot it.
    QTimer::singleShot(30000, &application, &QCoreApplication::quit);
    return application.exec();
}

int Client(const QString& name)
{
    NDIPCClient client(name);
    client.send_MessageToServer(QStringLiteral("HOWDY"));
    Say(QStringLiteral("error=%1").arg(client.HasError() ? 1 : 0));
    return 0;
}

int DataDirectoryFromThreads()
{
    qInstallMessageHandler(SayDebug);
    std::latch start(8);
    std::atomic<int> equal{0};
    const QString expected = NDUserDirectories::DataDirectoryPath();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&]
            {
                start.arrive_and_wait();
                if (*NDUserDirectories::GetUserDataDirectory() == expected)
                    ++equal;
            });
    for (auto& thread : threads) thread.join();
    Say(QStringLiteral("paths=%1").arg(equal.load()));
    return 0;
}

int DataDirectory(bool removeBetween)
{
    qInstallMessageHandler(SayDebug);
    const QString first = *NDUserDirectories::GetUserDataDirectory();
    Say(QStringLiteral("path=") + first);
    if (removeBetween)
        QDir(first).removeRecursively();
    Say(QStringLiteral("path=") + *NDUserDirectories::GetUserDataDirectory());
    if (removeBetween)
        Say(QStringLiteral("exists=%1").arg(QFileInfo::exists(first) ? 1 : 0));
    return 0;
}
void SayLog(RuxLogListener*, const RuxLogRecord* record)
{
    const char* category = RuxLogGetCategoryName(record->category);
    if (category == nullptr || QByteArray(category) != "AppGui")
        return;
    // The desktop log appends the thread's name after a tab.
    const QString text = QString::fromLatin1(record->message).section(QLatin1Char('\t'), 0, 0);
    Say(QStringLiteral("log=%1|%2").arg(record->level).arg(text));
}

int Ping(const QString& host, int sets, int pings)
{
    if (!RuxOsInitialize())
        return 1;
    RuxLogListener listener;
    RuxLogListenerConstruct(&listener, SayLog, nullptr, RuxAllocatorGetDefault());
    RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "all", false);
    RuxLogAddListener(&listener);
    {
        NDPing ping;
        for (int i = 0; i < sets; ++i)
            Say(QStringLiteral("sethost=%1").arg(ping.SetHost(host) ? 1 : 0));
        for (int i = 0; i < pings; ++i) Say(QStringLiteral("ping=%1").arg(ping.Ping()));
    }
    RuxLogRemoveListener(&listener);
    RuxLogListenerDestruct(&listener);
    RuxOsUninitialize();
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("server") && arguments.size() >= 3)
        return Server(application, arguments[2], arguments.value(3).toInt());
    if (mode == QLatin1String("client") && arguments.size() >= 3)
        return Client(arguments[2]);
    if (mode == QLatin1String("ping") && arguments.size() >= 5)
        return Ping(arguments[2], arguments[3].toInt(), arguments[4].toInt());
    if (mode == QLatin1String("data-dir"))
        return arguments.value(2) == QLatin1String("threads")
                   ? DataDirectoryFromThreads()
                   : DataDirectory(arguments.value(2) == QLatin1String("remove"));
    fprintf(stderr,
            "usage: NDShellProbe server <name> [<block ms>] | client <name> | data-dir "
            "[remove|threads] | ping <host> <sets> <pings>\n");
    return 2;
}
