// Single-instance messaging. In one process: the first start finds no socket and listens, a later
// start hands "HOWDY" over once, a peer that leaves at once yields nothing, a taken name is not
// replaced, the socket's place and modes. With real peers: the bytes a client sends as socat
// captures them, a killed copy's stale entry, a copy whose thread is busy, a silent peer, and
// another user (root only, through setpriv).

#include "NDIPC.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <vector>

#include "NDShellTestSupport.h"

namespace
{
// A socket path has at most 107 bytes, more than the suite's own folders leave.
QString ShortTemporaryTemplate()
{
    return QStringLiteral("/tmp/NDIPC-XXXXXX");
}

// A private folder for the socket, as the runtime directory would be.
struct SocketPlace
{
    QTemporaryDir directory{ShortTemporaryTemplate()};
    QString name;
    SocketPlace() : name(directory.path() + QStringLiteral("/QTND-IPC-SERVER")) {}
};

bool SocketFileExists(const QString& name)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(name).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Whether a socket listens on the path: the kernel's table marks a listening socket with the
// accepting flag (socat binds the path a moment before it listens).
bool SocketListens(const QString& name)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray path = QFile::encodeName(name);
    for (const QByteArray& line : table.readAll().split('\n'))
    {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields[7] == path && (fields[3].toUInt(nullptr, 16) & 0x10000))
            return true;
    }
    return false;
}

// Every connection the server accepts, caught before it can go.
class AcceptedConnections
{
public:
    explicit AcceptedConnections(NDIPCServer& server)
    {
        // Connected after the server's own slot, so it runs once the connection is taken.
        QObject::connect(server.GetLocalServer(), &QLocalServer::newConnection, &server,
                         [this, &server]
                         {
                             for (QLocalSocket* c : server.findChildren<QLocalSocket*>())
                                 if (!seen_.contains(c))
                                     seen_.append(c);
                         });
    }
    int Count() const { return static_cast<int>(seen_.size()); }
    bool AllGone() const
    {
        for (const auto& c : seen_)
            if (!c.isNull())
                return false;
        return true;
    }

private:
    QList<QPointer<QLocalSocket>> seen_;
};

TEST(NDIPC, TheIntervalsAreTwoSeconds)
{
    SocketPlace place;
    NDIPCServer server(place.name);
    NDIPCClient client(place.name);
    EXPECT_EQ(2000, server.GetReadDeadlineMs());
    EXPECT_EQ(2000, client.GetConnectWaitMs());
}

TEST(NDIPC, TheFirstStartListensAndALaterStartHandsOverOnce)
{
    SocketPlace place;
    NDTestDebugCapture debug;
    NDIPCClient first(place.name);
    first.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_TRUE(first.HasError());

    NDIPCServer server(place.name);
    EXPECT_FALSE(server.HasError());
    EXPECT_EQ(1, debug.Count(QStringLiteral("IPC server fired successfully")));
    AcceptedConnections accepted(server);
    QSignalSpy messages(&server, &NDIPCServer::messageReceived);

    NDIPCClient second(place.name);
    second.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_FALSE(second.HasError());
    ASSERT_TRUE(NDTestWaitUntil([&] { return messages.count() > 0; }, 5000));
    // Still one once the connection is over.
    EXPECT_TRUE(NDTestWaitUntil([&] { return accepted.Count() == 1 && accepted.AllGone(); }, 5000));
    ASSERT_EQ(1, messages.count());
    EXPECT_EQ(QStringLiteral("HOWDY"), messages.at(0).at(0).toString());
    EXPECT_TRUE(SocketFileExists(place.name));
}

TEST(NDIPC, APeerThatLeavesAtOnceYieldsNoMessageAndItsConnectionGoes)
{
    SocketPlace place;
    NDIPCServer server(place.name);
    ASSERT_FALSE(server.HasError());
    AcceptedConnections accepted(server);
    QSignalSpy messages(&server, &NDIPCServer::messageReceived);

    QLocalSocket peer;
    peer.connectToServer(place.name);
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.disconnectFromServer();
    ASSERT_TRUE(NDTestWaitUntil([&] { return accepted.Count() == 1; }, 5000));
    EXPECT_TRUE(NDTestWaitUntil([&] { return accepted.AllGone(); }, 5000));
    EXPECT_EQ(0, messages.count());
}

TEST(NDIPC, AMalformedOrPartialMessageYieldsNothing)
{
    SocketPlace place;
    NDIPCServer server(place.name);
    ASSERT_FALSE(server.HasError());
    AcceptedConnections accepted(server);
    QSignalSpy messages(&server, &NDIPCServer::messageReceived);
    const QByteArray rows[] = {
        QByteArray::fromHex("0000000a00480045"),  // ends before its ten bytes
        QByteArray::fromHex("7fffffff0048"),      // a length no start sends
        QByteArray::fromHex("000000030048"),      // half a code unit
        QByteArray::fromHex("00"),                // not even a length
    };
    for (const QByteArray& bytes : rows)
    {
        QLocalSocket peer;
        peer.connectToServer(place.name);
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(bytes);
        peer.flush();
        peer.disconnectFromServer();
    }
    EXPECT_TRUE(NDTestWaitUntil([&] { return accepted.Count() == 4 && accepted.AllGone(); }, 5000));
    EXPECT_EQ(0, messages.count());
}

TEST(NDIPC, ATakenNameMakesListeningFailAndTheRunningCopyKeepsIt)
{
    SocketPlace place;
    NDIPCServer running(place.name);
    ASSERT_FALSE(running.HasError());
    struct stat before = {};
    ASSERT_EQ(0, ::lstat(QFile::encodeName(place.name).constData(), &before));

    NDTestDebugCapture debug;
    NDIPCServer second(place.name);
    EXPECT_TRUE(second.HasError());
    EXPECT_EQ(1, debug.Count(QStringLiteral("Unable to start QTND-SERVER local socket")));
    struct stat after = {};
    ASSERT_EQ(0, ::lstat(QFile::encodeName(place.name).constData(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);

    QSignalSpy messages(&running, &NDIPCServer::messageReceived);
    NDIPCClient client(place.name);
    client.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_FALSE(client.HasError());
    EXPECT_TRUE(NDTestWaitUntil([&] { return messages.count() == 1; }, 5000));
}

TEST(NDIPC, ACopyThatCannotTakeTheConnectionYetCountsAsReachedAndKeepsItsEntry)
{
    SocketPlace place;
    NDIPCServer running(place.name);
    ASSERT_FALSE(running.HasError());
    // This thread does not run the event loop here, so nobody accepts: connections fill the
    // listening socket's queue until the kernel holds further ones back, as with a copy whose
    // thread is busy.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(place.name);
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    std::vector<int> queued;
    bool full = false;
    for (int i = 0; i < 4096 && !full; ++i)
    {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(descriptor, 0);
        queued.push_back(descriptor);
        full = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address),
                         sizeof(address)) != 0 &&
               errno == EAGAIN;
    }
    ASSERT_TRUE(full);

    QSignalSpy messages(&running, &NDIPCServer::messageReceived);
    NDIPCClient client(place.name);
    client.SetConnectWaitMs(200);
    client.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_FALSE(client.HasError());
    EXPECT_TRUE(SocketFileExists(place.name));
    for (int descriptor : queued) ::close(descriptor);
    // Once the copy runs its loop again, the attempt goes through and the copy closes it after
    // the message: still no error, and the entry stays.
    EXPECT_TRUE(NDTestWaitUntil([&] { return messages.count() == 1; }, 5000));
    // Lets the client see the copy's end of the connection.
    NDTestWaitUntil([] { return false; }, 100);
    EXPECT_FALSE(client.HasError());
    EXPECT_TRUE(SocketFileExists(place.name));
}

// Sets an environment variable for one scope.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

int Mode(const QString& path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

TEST(NDIPC, TheSocketLivesOwnerOnlyInTheUsersRuntimeDirectory)
{
    QTemporaryDir root(ShortTemporaryTemplate());
    const QString runtime = root.path() + QStringLiteral("/run");
    const QString temporary = root.path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QDir().mkpath(temporary));
    ScopedEnvironment tmpdir("TMPDIR", QFile::encodeName(temporary));
    const QString fallback = temporary + QStringLiteral("/nabro-%1").arg(::geteuid());

    // A private runtime directory of the user's own.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(runtime).constData(), 0700));
    {
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        EXPECT_EQ(runtime + QStringLiteral("/QTND-IPC-SERVER"), NDIPCServerName());
        NDIPCServer server(NDIPCServerName());
        ASSERT_FALSE(server.HasError());
        EXPECT_TRUE(SocketFileExists(NDIPCServerName()));
        EXPECT_EQ(0700, Mode(NDIPCServerName()) & 0777);
    }
    EXPECT_FALSE(QFileInfo::exists(fallback));

    // A runtime directory others may enter, a relative one, or none: the user's own folder in
    // the temporary folder, made private (also when it was there with a wider mode).
    ASSERT_EQ(0, ::chmod(QFile::encodeName(runtime).constData(), 0755));
    for (const QByteArray& xdgValue : {QFile::encodeName(runtime), QByteArray("run"), QByteArray()})
    {
        if (QFileInfo::exists(fallback))
        {
            ASSERT_EQ(0, ::chmod(QFile::encodeName(fallback).constData(), 0777));
        }
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", xdgValue);
        EXPECT_EQ(fallback + QStringLiteral("/QTND-IPC-SERVER"), NDIPCServerName())
            << xdgValue.constData();
        EXPECT_EQ(0700, Mode(fallback)) << xdgValue.constData();
    }
}

TEST(NDIPC, AFolderPlantedByAnotherUserIsRefused)
{
    QTemporaryDir root;
    ScopedEnvironment tmpdir("TMPDIR", QFile::encodeName(root.path()));
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", QByteArray());
    const QString fallback = root.path() + QStringLiteral("/nabro-%1").arg(::geteuid());

    // A link to a folder of the user's own is no folder either.
    ASSERT_EQ(0, ::symlink(QFile::encodeName(root.path()).constData(),
                           QFile::encodeName(fallback).constData()));
    EXPECT_EQ(QString(), NDIPCServerName());
    ASSERT_EQ(0, ::unlink(QFile::encodeName(fallback).constData()));

    if (::geteuid() == 0)
    {
        ASSERT_EQ(0, ::mkdir(QFile::encodeName(fallback).constData(), 0700));
        ASSERT_EQ(0, ::chown(QFile::encodeName(fallback).constData(), 65534, 65534));
        EXPECT_EQ(QString(), NDIPCServerName());
    }

    // The start then fails as for a server that cannot listen.
    NDIPCClient client(QString{});
    client.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_TRUE(client.HasError());
    NDIPCServer server(QString{});
    EXPECT_TRUE(server.HasError());
}

TEST(NDIPCProcesses, TheClientSendsTheFourteenBytesOfHowdy)
{
    SocketPlace place;
    QProcess socat;
    socat.start(QStringLiteral(ND_TEST_SOCAT),
                {QStringLiteral("-u"), QStringLiteral("UNIX-LISTEN:") + place.name,
                 QStringLiteral("STDOUT")});
    ASSERT_TRUE(socat.waitForStarted(5000));
    ASSERT_TRUE(NDTestWaitUntil([&] { return SocketListens(place.name); }, 5000));
    {
        NDIPCClient client(place.name);
        client.send_MessageToServer(QStringLiteral("HOWDY"));
        EXPECT_FALSE(client.HasError());
    }
    ASSERT_TRUE(socat.waitForFinished(5000));
    // Qt's data-stream string: a big-endian byte count, then UTF-16BE.
    const unsigned char expected[] = {0x00, 0x00, 0x00, 0x0A, 0x00, 0x48, 0x00,
                                      0x4F, 0x00, 0x57, 0x00, 0x44, 0x00, 0x59};
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(expected), sizeof(expected)).toHex(' '),
              socat.readAllStandardOutput().toHex(' '));
}

TEST(NDIPCProcesses, AKilledCopysStaleEntryIsRemovedAndANewServerListens)
{
    SocketPlace place;
    QProcess probe;
    NDTestStartProbe(probe, {QStringLiteral("server"), place.name});
    ASSERT_EQ(QStringLiteral("listening=1"),
              NDTestReadProbeLine(probe, QStringLiteral("listening="), 10000));
    ::kill(static_cast<pid_t>(probe.processId()), SIGKILL);
    ASSERT_TRUE(probe.waitForFinished(5000));
    ASSERT_TRUE(SocketFileExists(place.name));

    NDTestDebugCapture debug;
    NDIPCClient client(place.name);
    client.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_TRUE(client.HasError());
    EXPECT_FALSE(SocketFileExists(place.name));
    EXPECT_EQ(1, debug.Count(QStringLiteral("removed server ") + place.name));
    NDIPCServer server(place.name);
    EXPECT_FALSE(server.HasError());
}

TEST(NDIPCProcesses, ACopyWhoseThreadIsBusyIsReachedAndKeepsItsEntry)
{
    SocketPlace place;
    QProcess probe;
    NDTestStartProbe(probe, {QStringLiteral("server"), place.name, QStringLiteral("3000")});
    ASSERT_EQ(QStringLiteral("listening=1"),
              NDTestReadProbeLine(probe, QStringLiteral("listening="), 10000));

    // Past the client's 2000 ms wait while the copy still sleeps.
    QElapsedTimer sent;
    sent.start();
    NDIPCClient client(place.name);
    client.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_FALSE(client.HasError());
    EXPECT_TRUE(SocketFileExists(place.name));

    QStringList before;
    EXPECT_EQ(QStringLiteral("message=HOWDY"),
              NDTestReadProbeLine(probe, QStringLiteral("message="), 15000, &before));
    EXPECT_EQ(QStringList{QStringLiteral("unblocked")}, before);
    probe.waitForFinished(5000);
}

TEST(NDIPCProcesses, ASilentPeerNeverBlocksTheServerAndIsDropped)
{
    SocketPlace place;
    NDIPCServer server(place.name);
    ASSERT_FALSE(server.HasError());
    server.SetReadDeadlineMs(1500);
    AcceptedConnections accepted(server);
    QSignalSpy messages(&server, &NDIPCServer::messageReceived);

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { longestGap = qMax(longestGap, sinceTick.restart()); });

    // Keeps its standard input open and writes nothing to the socket.
    QProcess socat;
    socat.start(QStringLiteral(ND_TEST_SOCAT),
                {QStringLiteral("-"), QStringLiteral("UNIX-CONNECT:") + place.name});
    ASSERT_TRUE(socat.waitForStarted(5000));
    ASSERT_TRUE(NDTestWaitUntil([&] { return accepted.Count() == 1; }, 5000));
    QElapsedTimer sinceAccept;
    sinceAccept.start();
    sinceTick.start();
    heartbeat.start();
    EXPECT_TRUE(NDTestWaitUntil([&] { return accepted.AllGone(); }, 5000));
    const qint64 dropped = sinceAccept.elapsed();
    heartbeat.stop();
    // A read that blocked would hold the event loop for the whole deadline; the margins leave room
    // for a loaded machine's scheduling.
    EXPECT_GE(dropped, 1400);
    EXPECT_LT(longestGap, 750);
    EXPECT_EQ(0, messages.count());
    // The server closed it: the peer sees the end.
    EXPECT_TRUE(socat.waitForFinished(5000));
}

TEST(NDIPCProcesses, AnotherUserCanNeitherConnectNorHandOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the probe as another user";
    // Below /tmp: the other user must reach the folder once the test opens it.
    QTemporaryDir directory(ShortTemporaryTemplate());
    ASSERT_TRUE(directory.isValid());
    ASSERT_EQ(0, ::chmod(QFile::encodeName(directory.path()).constData(), 0700));
    const QString name = directory.path() + QStringLiteral("/QTND-IPC-SERVER");
    NDIPCServer server(name);
    ASSERT_FALSE(server.HasError());
    EXPECT_EQ(0700, Mode(name) & 0777);
    AcceptedConnections accepted(server);
    QSignalSpy messages(&server, &NDIPCServer::messageReceived);
    NDTestProbeOptions nobody;
    nobody.asNobody = true;
    nobody.setEnvironment = {QStringLiteral("TMPDIR=/tmp")};

    EXPECT_EQ(QStringList{QStringLiteral("error=1")},
              NDTestRunProbe({QStringLiteral("client"), name}, nobody));
    EXPECT_TRUE(SocketFileExists(name));
    EXPECT_EQ(0, accepted.Count());

    // Opened to everyone by hand, the peer's credentials still close the connection.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(directory.path()).constData(), 0777));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(name).constData(), 0777));
    QProcess probe;
    NDTestStartProbe(probe, {QStringLiteral("client"), name}, nobody);
    ASSERT_TRUE(NDTestWaitUntil([&] { return probe.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(QStringLiteral("error=0"), QString::fromLocal8Bit(probe.readAll()).trimmed());
    EXPECT_TRUE(NDTestWaitUntil([&] { return accepted.Count() == 1 && accepted.AllGone(); }, 5000));
    EXPECT_EQ(0, messages.count());
}
}  // namespace
