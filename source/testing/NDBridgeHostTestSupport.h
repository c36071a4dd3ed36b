#pragma once
// The real-library tests' side of NDBridgeHost (see testing/NDBridgeHost.cpp for its lines and
// commands): a host process with a home of its own, its output read line by line, its control
// socket, and a keyring daemon on the test's session bus for the tests of the secret store.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <atomic>
#include <functional>

#include "NDSecretStore.h"
#include "NDTestPath.h"

// A port on which both UDP and TCP are free at the moment (never the program's own 63457).
inline quint16 NDBridgeHostFreePort()
{
    // Below the kernel's ephemeral ports (from 32768): a port the kernel handed out and took
    // back can go to any other socket's next connection before the host binds it. Each process
    // starts its search elsewhere, so that suites choosing at once rarely meet.
    // The search also moves on after every answer: two hosts asked for before the first binds
    // its port must not get the same one.
    static std::atomic<quint32> handedOut{0};
    const quint32 start = static_cast<quint32>(QCoreApplication::applicationPid()) * 7;
    for (quint32 i = 0; i < 10000; ++i)
    {
        const quint32 step = handedOut.load() + i;
        const auto port = static_cast<quint16>(10000 + (start + step) % 10000);
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, port))
            continue;
        QTcpServer tcp;
        if (tcp.listen(QHostAddress::LocalHost, port))
        {
            handedOut = step + 1;
            return port;
        }
    }
    return 0;
}

// The local helper endpoint's answer to a "ping" datagram from a real peer, tried for up to 5 s;
// empty when none came.
inline QByteArray NDBridgeHostPing(quint16 port)
{
    QUdpSocket peer;
    if (!peer.bind(QHostAddress::LocalHost, 0))
        return QByteArray();
    QByteArray reply;
    for (int attempt = 0; attempt < 20 && reply.isEmpty(); ++attempt)
    {
        peer.writeDatagram(QByteArrayLiteral("ping"), QHostAddress::LocalHost, port);
        if (peer.waitForReadyRead(250))
        {
            reply.resize(static_cast<int>(peer.pendingDatagramSize()));
            peer.readDatagram(reply.data(), reply.size());
        }
    }
    return reply;
}

// Under ThreadSanitizer the hosts and their media run at a fraction of their speed, so every wait
// on them gets this many times its deadline. A deadline only bounds how long a failure takes.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kNDBridgeHostSlowdown = 5;
#else
inline constexpr int kNDBridgeHostSlowdown = 1;
#endif

class NDBridgeHostProcess
{
public:
    NDBridgeHostProcess(const QString& home, quint16 helperPort)
        : NDBridgeHostProcess(home, QString::number(helperPort))
    {
    }
    NDBridgeHostProcess(const QString& home, const QString& argument,
                        const QProcessEnvironment& extra = QProcessEnvironment())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(extra);
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner |
                                                                 QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(NDTestPath(ND_TEST_BRIDGE_HOST), {argument});
    }
    ~NDBridgeHostProcess()
    {
        if (process.state() != QProcess::NotRunning)
        {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Reads output until a line starts with the text; the line, or empty after the time-out (or
    // once the host has ended). The default deadline is generous: a sanitized host with the
    // client library starts in seconds on a quiet machine and in tens of them on two busy cores.
    QString WaitForLine(const QString& start, int timeoutMs = 60000)
    {
        return WaitForLineFrom(0, start, timeoutMs);
    }
    // The same among the lines from index `from` on.
    QString WaitForLineFrom(qsizetype from, const QString& start, int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;)
        {
            for (qsizetype i = from; i < lines.size(); ++i)
                if (lines[i].startsWith(start))
                    return lines[i];
            if (clock.elapsed() > qint64(timeoutMs) * kNDBridgeHostSlowdown ||
                process.state() == QProcess::NotRunning)
            {
                ReadAll();
                for (qsizetype i = from; i < lines.size(); ++i)
                    if (lines[i].startsWith(start))
                        return lines[i];
                return QString();
            }
            process.waitForReadyRead(100);
            ReadAll();
        }
    }

    // Connects the control socket once the host has named its port; false when it cannot.
    bool Connect()
    {
        const quint16 port = WaitForLine(QStringLiteral("control ")).mid(8).toUShort();
        if (port == 0)
            return false;
        control.connectToHost(QHostAddress::LocalHost, port);
        return control.waitForConnected(5000);
    }
    void Command(const QByteArray& line)
    {
        control.write(line + '\n');
        control.flush();
    }
    // "quit", then the host's end; its exit status, or -1 when it did not end in time.
    int Quit(int timeoutMs = 60000)
    {
        Command("quit");
        if (!process.waitForFinished(timeoutMs * kNDBridgeHostSlowdown))
            return -1;
        ReadAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Takes in what the host has printed so far, without waiting: a host whose output nobody
    // reads blocks once the pipe is full.
    void Drain()
    {
        process.waitForReadyRead(0);
        ReadAll();
    }

    QProcess process;
    QTcpSocket control;
    QStringList lines;

private:
    void ReadAll()
    {
        while (process.canReadLine())
            lines.append(QString::fromLocal8Bit(process.readLine()).trimmed());
    }
};

inline QString NDBridgeHostFindLog(const QString& home, const QString& text)
{
    const QDir folder(home + QStringLiteral("/.nabro/NabroDesktop/"));
    for (const QString& name : folder.entryList({QStringLiteral("NabroDesktop_*")}, QDir::Files))
    {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
            return name;
    }
    return QString();
}

// Runs the calling thread until the condition holds, polling; false after the time-out.
inline bool NDBridgeHostPoll(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition())
    {
        if (clock.elapsed() > qint64(timeoutMs) * kNDBridgeHostSlowdown)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A keyring daemon (gnome-keyring, secrets only) on the test's session bus, unlocked with a test
// password. Start answers once it owns its bus name and its login keyring takes items.
class NDTestKeyring
{
public:
    ~NDTestKeyring()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(3000))
        {
            daemon.kill();
            daemon.waitForFinished(3000);
        }
    }

    bool Start(QString* why)
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return *why = QStringLiteral("no session bus"), false;
        // Its output is read by nobody: a full pipe would stall it.
        daemon.setStandardOutputFile(QProcess::nullDevice());
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                      QStringLiteral("--components=secrets")});
        if (!daemon.waitForStarted(5000))
            return *why = QStringLiteral("gnome-keyring-daemon did not start"), false;
        // Written now: nothing runs this thread's event loop for the process.
        daemon.write("keyring-test-unlock\n");
        daemon.waitForBytesWritten(3000);
        daemon.closeWriteChannel();
        // Asked before this daemon owns its name, the bus would start one of its own (locked).
        if (!NDBridgeHostPoll(
                []
                {
                    QProcess ask;
                    ask.start(QStringLiteral("dbus-send"),
                              {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                               QStringLiteral("string:org.freedesktop.secrets")});
                    return ask.waitForFinished(3000) &&
                           ask.readAllStandardOutput().contains("boolean true");
                },
                5000))
            return *why = QStringLiteral("the keyring never owned its bus name"), false;
        // The daemon answers before its unlocked login keyring, the default collection, is
        // published: an item of another schema is stored once it is.
        if (!NDBridgeHostPoll(
                []
                {
                    QProcess probe;
                    probe.start(
                        QStringLiteral("secret-tool"),
                        {QStringLiteral("store"), QStringLiteral("--label=probe"),
                         QStringLiteral("xdg:schema"), QStringLiteral("org.nabro.test.Probe")});
                    probe.write("probe");
                    probe.waitForBytesWritten(3000);
                    probe.closeWriteChannel();
                    return probe.waitForFinished(3000) && probe.exitCode() == 0;
                },
                5000))
            return *why = QStringLiteral("the keyring never stored an item"), false;
        // The desktop's own store finds it as the host will.
        if (!NDBridgeHostPoll([] { return NDMakeSystemSecretStore()->IsAvailable(); }, 5000))
            return *why = QStringLiteral("the secret service is not available"), false;
        return true;
    }

    // The items "secret-tool search" lists for the remembered sign-in's schema; -1 on failure.
    static int RememberedItems()
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("xdg:schema"),
                    QStringLiteral("org.nabro.desktop.RememberedLogin")});
        if (!tool.waitForFinished(5000))
            return -1;
        const QByteArray out = tool.readAllStandardOutput() + tool.readAllStandardError();
        return static_cast<int>(out.count("[/"));
    }

    QProcess daemon;
};

// A Python program that writes a raw 32 kHz mono clip (argument 1) into a pipe (argument 2) over
// and over at the pace it plays, 20 ms at a time and at most 60 ms ahead. The pipe holds one page,
// so a source that was not read meanwhile starts with no old tone; after a stall the feed starts
// again from now rather than catching up.
inline constexpr const char kNDHostPacedPipeFeed[] =
    "import fcntl, os, sys, time\n"
    "clip = open(sys.argv[1], 'rb').read()\n"
    "out = os.open(sys.argv[2], os.O_WRONLY)\n"
    "fcntl.fcntl(out, 1031, 4096)\n"  // F_SETPIPE_SZ
    "rate, chunk, sent = 64000, 1280, 0\n"
    "start = time.monotonic()\n"
    "while True:\n"
    "    ahead = sent / rate - (time.monotonic() - start)\n"
    "    if ahead > 0.06:\n"
    "        time.sleep(0.005)\n"
    "        continue\n"
    "    if ahead < -0.1:\n"
    "        start = time.monotonic() - sent / rate\n"
    "    at = sent % len(clip)\n"
    "    os.write(out, clip[at:at + chunk])\n"
    "    sent += chunk\n";
