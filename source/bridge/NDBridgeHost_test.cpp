// The client bridge over the real client library, in NDBridgeHost processes of the test's own
// (one library per process), each with its own home, runtime folder and helper port, and a sound
// server of the test's own (a null sink and a pipe source), as on a desktop.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include "NDBridgeHostTestSupport.h"
#include "NDTestPath.h"
#include "RuxTestPulseServer.h"

namespace
{
TEST(NDBridgeHostRealX11, StartsAnswersTheHelperPortRefusesASecondAndEndsInOrder)
{
    RuxTestPulseServer sound(std::vector<std::string>{
        "module-null-sink sink_name=nd_bridge_speaker",
        "module-pipe-source source_name=nd_bridge_microphone file=%T/microphone format=s16le "
        "rate=32000 channels=1"});
    ASSERT_TRUE(sound.Start());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const quint16 port = NDBridgeHostFreePort();
    ASSERT_NE(port, 0);

    NDBridgeHostProcess host(home.path(), port);
    ASSERT_FALSE(host.WaitForLine(QStringLiteral("control ")).isEmpty())
        << host.lines.join('\n').toStdString();
    EXPECT_FALSE(
        host.WaitForLine(QStringLiteral("log 3 Successfully initialized NabroClient")).isEmpty());

    // The library's first out-events reach the harness, which connected after the library had
    // started, as the first messages and in the order the bridge took their events: none is lost
    // for want of a controller.
    const QString firstAnswer = host.WaitForLine(QStringLiteral("answer "));
    EXPECT_TRUE(firstAnswer.startsWith(QStringLiteral("answer what=response type=1066 ")))
        << firstAnswer.toStdString();
    EXPECT_TRUE(firstAnswer.endsWith(QStringLiteral(" thread=GUI"))) << firstAnswer.toStdString();
    EXPECT_LT(host.lines.indexOf(QStringLiteral("event 0 400")), host.lines.indexOf(firstAnswer));
    EXPECT_GE(host.lines.indexOf(QStringLiteral("event 0 400")), 0);

    // The library's own log file in the user's data folder names the build tag.
    QString logFile;
    QElapsedTimer clock;
    clock.start();
    while (logFile.isEmpty() && clock.elapsed() < 10000)
    {
        logFile = NDBridgeHostFindLog(home.path(), QStringLiteral("Build tag is TAG_ND_3_6_3_017"));
        if (logFile.isEmpty())
            QThread::msleep(50);
    }
    EXPECT_TRUE(logFile.startsWith(QStringLiteral("NabroDesktop_"))) << logFile.toStdString();

    // The local helper endpoint answers a real UDP peer.
    const QByteArray reply = NDBridgeHostPing(port);
    EXPECT_EQ(reply, "ACK");

    // A request through the control socket reaches the dispatch.
    QTcpSocket control;
    const quint16 controlPort = host.WaitForLine(QStringLiteral("control ")).mid(8).toUShort();
    control.connectToHost(QHostAddress::LocalHost, controlPort);
    ASSERT_TRUE(control.waitForConnected(5000));
    control.write("send 1001\n");
    control.flush();
    EXPECT_FALSE(
        host.WaitForLine(QStringLiteral("log 4 controller -> NCP (ND_REQUEST_TYPE_LOGOUT)"))
            .isEmpty());

    // A second client on the same helper port does not start. The library spends seconds in its
    // failed start and in its stop; once the second one has found the port taken, "quit" ends
    // the first one in order while the second one fails.
    QTemporaryDir secondHome;
    NDBridgeHostProcess second(secondHome.path(), port);
    EXPECT_FALSE(
        second.WaitForLine(QStringLiteral("lib 0 App AppHelperServerStart() returned error"))
            .isEmpty());
    control.write("quit\n");
    control.flush();
    EXPECT_EQ(second.WaitForLine(QStringLiteral("exception ")),
              "exception Unable to start NabroDesktop, most likely because it's already "
              "running.");
    EXPECT_EQ(second.WaitForLine(QStringLiteral("advice ")),
              "advice If this is not the case, please contact your software vendor.");
    ASSERT_TRUE(second.process.waitForFinished(30000));
    EXPECT_EQ(second.process.exitCode(), 1);
    ASSERT_TRUE(host.process.waitForFinished(30000));
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);
    EXPECT_FALSE(host.WaitForLine(QStringLiteral("log 3 Successfully shutdown NabroClient"), 1000)
                     .isEmpty());
    EXPECT_FALSE(host.WaitForLine(QStringLiteral("ended"), 1000).isEmpty());
    for (const QString& line : host.lines)
        EXPECT_FALSE(line.contains(QStringLiteral("No controller for message")))
            << line.toStdString();
}

// Holds the helper port 63457 (CTest resource lock): the program's own bridge, as the program's
// controller makes it, starts the library on it and ends in order.
TEST(NDBridgeHostProgramX11, TheProgramsBridgeStartsOnTheHelperPortAndEndsInOrder)
{
    RuxTestPulseServer sound(
        std::vector<std::string>{"module-null-sink sink_name=nd_bridge_speaker"});
    ASSERT_TRUE(sound.Start());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    NDBridgeHostProcess host(home.path(), QStringLiteral("program"));
    ASSERT_FALSE(host.WaitForLine(QStringLiteral("control ")).isEmpty())
        << host.lines.join('\n').toStdString();
    EXPECT_FALSE(
        host.WaitForLine(QStringLiteral("log 3 Successfully initialized NabroClient")).isEmpty());
    const QByteArray reply = NDBridgeHostPing(63457);
    EXPECT_EQ(reply, "ACK");
    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost,
                          host.WaitForLine(QStringLiteral("control ")).mid(8).toUShort());
    ASSERT_TRUE(control.waitForConnected(5000));
    control.write("quit\n");
    control.flush();
    ASSERT_TRUE(host.process.waitForFinished(30000));
    EXPECT_EQ(host.process.exitCode(), 0);
    EXPECT_FALSE(host.WaitForLine(QStringLiteral("log 3 Successfully shutdown NabroClient"), 1000)
                     .isEmpty());
}

// Holds the helper port 63457 (CTest resource lock): the install helper, the real sender of the
// quit datagram, makes the host's library end the program through the bridge, which answers its
// controller with the go-ahead to quit.
TEST(NDBridgeHostProgramX11, TheInstallHelpersQuitEndsTheHostInOrder)
{
    RuxTestPulseServer sound(
        std::vector<std::string>{"module-null-sink sink_name=nd_bridge_speaker"});
    ASSERT_TRUE(sound.Start());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    NDBridgeHostProcess host(home.path(), 63457);
    ASSERT_FALSE(host.WaitForLine(QStringLiteral("control ")).isEmpty())
        << host.lines.join('\n').toStdString();
    ASSERT_FALSE(
        host.WaitForLine(QStringLiteral("log 3 Successfully initialized NabroClient")).isEmpty());
    // The helper endpoint takes datagrams once it answers one ("ACK").
    const QByteArray reply = NDBridgeHostPing(63457);
    ASSERT_EQ(reply, "ACK");
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(NDTestPath(ND_TEST_INSTALL_HELPER), QStringList());
    ASSERT_TRUE(helper.waitForStarted(30000));
    // Status 0 and the lines below show the quit ended it in order; how soon is not asserted (a
    // busy machine's to say).
    ASSERT_TRUE(host.process.waitForFinished(30000)) << host.lines.join('\n').toStdString();
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);
    EXPECT_FALSE(host.WaitForLine(QStringLiteral("event 0 500"), 1000).isEmpty());
    const QString answer =
        host.WaitForLine(QStringLiteral("answer what=response type=1063 "), 1000);
    EXPECT_TRUE(answer.endsWith(QStringLiteral(" kind=2"))) << answer.toStdString();
    EXPECT_FALSE(host.WaitForLine(QStringLiteral("log 3 Successfully shutdown NabroClient"), 1000)
                     .isEmpty());
    EXPECT_FALSE(host.WaitForLine(QStringLiteral("ended"), 1000).isEmpty());
    // The helper waits its five seconds whatever happened and always ends with 0.
    ASSERT_TRUE(helper.waitForFinished(10000));
    EXPECT_EQ(helper.exitCode(), 0);
}
}  // namespace

namespace
{
// Outside a call the library has no media framework: the speaker volume of a 1011 request is
// stored in the library's configuration but applied to nothing, and a type-2 query finds no
// renderer to read. The speaker volume is a play-out gain of the renderer, never the sound
// server's sink volume, so the null sink keeps its own.
TEST(NDBridgeHostRealX11, ASpeakerVolumeOutsideACallIsStoredAndLeavesTheSinkAlone)
{
    RuxTestPulseServer sound(
        std::vector<std::string>{"module-null-sink sink_name=nd_bridge_speaker"});
    ASSERT_TRUE(sound.Start());
    std::string before;
    ASSERT_EQ(sound.Pactl("get-sink-volume nd_bridge_speaker", &before), 0) << before;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const quint16 port = NDBridgeHostFreePort();
    ASSERT_NE(port, 0);
    NDBridgeHostProcess host(home.path(), port);
    const quint16 controlPort = host.WaitForLine(QStringLiteral("control ")).mid(8).toUShort();
    ASSERT_NE(controlPort, 0) << host.lines.join('\n').toStdString();
    ASSERT_FALSE(
        host.WaitForLine(QStringLiteral("log 3 Successfully initialized NabroClient")).isEmpty());
    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, controlPort);
    ASSERT_TRUE(control.waitForConnected(5000));
    control.write("volume 1 26214\nlevel 2\n");
    control.flush();
    EXPECT_FALSE(
        host.WaitForLine(QStringLiteral("log 1 NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT/IN "
                                        "failed"))
            .isEmpty());
    // The request's id depends on what the host numbered before it; the answer's fields do not.
    const QString answer = host.WaitForLine(QStringLiteral("answer what=response type=1012 "));
    EXPECT_TRUE(answer.endsWith(QStringLiteral(" status=2 error=10 stamped=0 thread=GUI value=-1")))
        << answer.toStdString();
    const QString config = home.path() + QStringLiteral("/.nabro/NabroDesktop/config.xml");
    QByteArray stored;
    QElapsedTimer clock;
    clock.start();
    while (!stored.contains("26214") && clock.elapsed() < 5000)
    {
        QFile file(config);
        if (file.open(QIODevice::ReadOnly))
            stored = file.readAll();
        QThread::msleep(20);
    }
    EXPECT_TRUE(stored.contains("26214")) << stored.left(400).toStdString();
    std::string after;
    ASSERT_EQ(sound.Pactl("get-sink-volume nd_bridge_speaker", &after), 0) << after;
    EXPECT_EQ(after, before);
    control.write("quit\n");
    control.flush();
    ASSERT_TRUE(host.process.waitForFinished(30000));
    EXPECT_EQ(host.process.exitCode(), 0);
}

// A host on the X server with no session bus of its own: its toolkit's accessibility bridge asks
// for one as the event loop starts. Given a bus launcher that never answers (as a launcher child
// stalled after the fork does), the host still answers, and the launcher is never run.
TEST(NDBridgeHostRealX11, AStartWithoutASessionBusLaunchesNone)
{
    RuxTestPulseServer sound(
        std::vector<std::string>{"module-null-sink sink_name=nd_bridge_speaker"});
    ASSERT_TRUE(sound.Start());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString launcher = tools.path() + QStringLiteral("/dbus-launch");
    {
        QFile file(launcher);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n: > \"$0.ran\"\nexec sleep 120\n");
    }
    ASSERT_TRUE(QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const quint16 port = NDBridgeHostFreePort();
    ASSERT_NE(port, 0);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    extra.insert(QStringLiteral("PATH"),
                 tools.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    NDBridgeHostProcess host(home.path(), QString::number(port), extra);
    ASSERT_FALSE(host.WaitForLine(QStringLiteral("control ")).isEmpty())
        << host.lines.join('\n').toStdString();
    // Only the running event loop hands the library's first answer on.
    EXPECT_FALSE(host.WaitForLine(QStringLiteral("answer ")).isEmpty())
        << host.lines.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(launcher + QStringLiteral(".ran")));
}

// The toolkit's D-Bus thread (the session bus that its accessibility bridge asks for as the event
// loop starts on X11) is ended only during the exit, and frees its thread data as its very last
// step. Held there until the libraries' own clean-up at the exit has run, as a busy machine now
// and then leaves it, the host still ends with status 0: its leak check found nothing.
TEST(NDBridgeHostRealX11, ABusThreadStillEndingAtTheExitLeavesNoLeak)
{
    RuxTestPulseServer sound(
        std::vector<std::string>{"module-null-sink sink_name=nd_bridge_speaker"});
    ASSERT_TRUE(sound.Start());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const quint16 port = NDBridgeHostFreePort();
    ASSERT_NE(port, 0);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    extra.insert(QStringLiteral("ND_BRIDGE_HOST_HOLD_BUS_THREAD_END"), QStringLiteral("1"));
    NDBridgeHostProcess host(home.path(), QString::number(port), extra);
    ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
    // Only the running event loop hands the library's first answer on.
    ASSERT_FALSE(host.WaitForLine(QStringLiteral("answer ")).isEmpty())
        << host.lines.join('\n').toStdString();
    EXPECT_EQ(host.Quit(), 0) << host.lines.join('\n').toStdString();
    EXPECT_TRUE(host.lines.contains(QStringLiteral("held bus thread")))
        << host.lines.join('\n').toStdString();
}
}  // namespace
