// The real NabroDesktop program under the suite's private Xvfb with trayer as the tray host, each
// run with its own home, runtime and temporary folders: the single-instance hand-over (also from
// socat), a stale socket after SIGKILL, the SIGHUP restart seen through /proc, the core-file
// limit seen through prlimit's start and /proc/<pid>/limits, and the failed start without a tray.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <memory>

#include "NDShellTestSupport.h"

namespace
{
const QString kProgram = QStringLiteral(ND_TEST_PROGRAM);
const QString kReady = QStringLiteral("IPC server fired successfully");
const int kWaitMs = 20000;

// One user's folders; every program run of a test shares them.
class UserFolders
{
public:
    UserFolders()
    {
        for (const char* name : {"home", "config", "run", "tmp"})
        {
            QDir(root_.path()).mkpath(QString::fromLatin1(name));
            QFile::setPermissions(
                root_.path() + QLatin1Char('/') + QString::fromLatin1(name),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

    QString Run() const { return root_.path() + QStringLiteral("/run"); }
    QString Socket() const { return Run() + QStringLiteral("/QTND-IPC-SERVER"); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root_.path() + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           root_.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Run());
        environment.insert(QStringLiteral("TMPDIR"), root_.path() + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The program ends through exit() without tearing its objects down; AddressSanitizer
        // would otherwise set the core-file limit to 0 before the program reads it.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           QStringLiteral("detect_leaks=0:disable_coredump=0"));
        return environment;
    }

private:
    // Short: a local socket's path has at most 107 bytes, and the suite's own folder is deep.
    QTemporaryDir root_{QStringLiteral("/tmp/nd-start-XXXXXX")};
};

// A run of the program with both output channels kept.
class ProgramRun
{
public:
    ProgramRun(const UserFolders& folders, const QString& program, const QStringList& arguments,
               const QProcessEnvironment* environment = nullptr)
    {
        process_.setProcessEnvironment(environment ? *environment : folders.Environment());
        QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                         [this] { out_ += process_.readAllStandardOutput(); });
        QObject::connect(&process_, &QProcess::readyReadStandardError,
                         [this] { err_ += process_.readAllStandardError(); });
        process_.start(program, arguments);
    }

    ~ProgramRun()
    {
        if (process_.state() != QProcess::NotRunning)
        {
            ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
            process_.waitForFinished(kWaitMs);
        }
    }

    QProcess& Process() { return process_; }
    pid_t Pid() const { return static_cast<pid_t>(process_.processId()); }
    QStringList OutLines() const { return Lines(out_); }
    QStringList ErrLines() const { return Lines(err_); }
    int ErrCount(const QString& line) const { return ErrLines().count(line); }

    bool WaitForErrLines(const QString& line, int count)
    {
        return NDTestWaitUntil([&] { return ErrCount(line) >= count; }, kWaitMs);
    }
    bool WaitForOutLine(const QString& line)
    {
        return NDTestWaitUntil([&] { return OutLines().contains(line); }, kWaitMs);
    }
    bool WaitForEnd()
    {
        return NDTestWaitUntil([&] { return process_.state() == QProcess::NotRunning; }, kWaitMs);
    }

private:
    static QStringList Lines(const QByteArray& bytes)
    {
        QStringList lines = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

QByteArray ProcFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ProcLine(pid_t pid, const char* name, const QString& prefix)
{
    for (const QString& line : QString::fromLatin1(ProcFile(pid, name)).split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            return line;
    return QString();
}

QByteArray Howdy()
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(7);
    stream << QStringLiteral("HOWDY");
    return bytes;
}
// Sends "HOWDY" from outside with socat; true when socat delivered it.
bool Knock(const UserFolders& folders)
{
    QProcess socat;
    socat.start(QStringLiteral(ND_TEST_SOCAT),
                {QStringLiteral("-"), QStringLiteral("UNIX-CONNECT:") + folders.Socket()});
    if (!socat.waitForStarted(kWaitMs))
        return false;
    socat.write(Howdy());
    socat.closeWriteChannel();
    return NDTestWaitUntil([&] { return socat.state() == QProcess::NotRunning; }, kWaitMs) &&
           socat.exitCode() == 0;
}

const QString kArrived = QStringLiteral("IPC MSG Arrived: HOWDY");
}  // namespace

class NDProgramStartX11 : public ::testing::Test
{
protected:
    // The tray host of the rest of the suite; the first test runs without it.
    static void StartTray()
    {
        if (tray_)
            return;
        tray_ = std::make_unique<QProcess>();
        tray_->start(QStringLiteral(ND_TEST_TRAYER), {});
        ASSERT_TRUE(tray_->waitForStarted(kWaitMs)) << "trayer is missing (tools/install-deps.sh)";
        ASSERT_TRUE(
            NDTestWaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kWaitMs));
    }

    static void TearDownTestSuite()
    {
        if (tray_)
        {
            tray_->kill();
            tray_->waitForFinished(kWaitMs);
            tray_.reset();
        }
    }

    static std::unique_ptr<QProcess> tray_;
};

std::unique_ptr<QProcess> NDProgramStartX11::tray_;

TEST_F(NDProgramStartX11, WithoutATrayTheStartFails)
{
    ASSERT_FALSE(tray_);
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    UserFolders folders;
    ProgramRun run(folders, kProgram, {});
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.Process().exitCode(), 1);
    const QStringList err = run.ErrLines();
    EXPECT_TRUE(err.contains(QStringLiteral("No Tray Area Available")))
        << err.join('\n').toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral(
        "This platform doesn't support a tray area. ND requires a tray area to run.")));
}

TEST_F(NDProgramStartX11, ASecondStartHandsOver)
{
    StartTray();
    UserFolders folders;
    auto first = std::make_unique<ProgramRun>(folders, kProgram, QStringList{});
    ASSERT_TRUE(first->WaitForErrLines(kReady, 1));

    QElapsedTimer clock;
    clock.start();
    {
        ProgramRun second(folders, kProgram, {});
        ASSERT_TRUE(second.WaitForEnd());
        EXPECT_LE(clock.elapsed(), 2500);
        EXPECT_EQ(second.Process().exitCode(), 0);
        EXPECT_EQ(second.ErrCount(kReady), 0);
    }
    ASSERT_TRUE(first->WaitForErrLines(kArrived, 1));

    // The same message from outside.
    ASSERT_TRUE(Knock(folders));
    ASSERT_TRUE(first->WaitForErrLines(kArrived, 2));
    EXPECT_EQ(first->Process().state(), QProcess::Running);

    // A crash leaves the socket behind; the next start clears it and becomes the instance.
    ::kill(first->Pid(), SIGKILL);
    ASSERT_TRUE(first->WaitForEnd());
    first.reset();
    ASSERT_TRUE(QFile::exists(folders.Socket()));
    ProgramRun third(folders, kProgram, {});
    ASSERT_TRUE(third.WaitForErrLines(kReady, 1));
    EXPECT_EQ(third.ErrCount(QStringLiteral("removed server ") + folders.Socket()), 1);
    EXPECT_EQ(third.Process().state(), QProcess::Running);
}

TEST_F(NDProgramStartX11, SighupRestartsTheSameProcess)
{
    StartTray();
    UserFolders folders;
    // Descriptor 9 is open in the first image only.
    ProgramRun run(folders, QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("exec 9</dev/null; exec \"$0\" \"$@\""),
                    kProgram, QStringLiteral("-AudioOnly"), QStringLiteral("second argument")});
    // A knock is answered from the event loop, which runs only once a SIGHUP restarts.
    ASSERT_TRUE(run.WaitForErrLines(kReady, 1));
    ASSERT_TRUE(Knock(folders));
    ASSERT_TRUE(run.WaitForErrLines(kArrived, 1));
    const pid_t pid = run.Pid();
    const QByteArray cmdline = ProcFile(pid, "cmdline");
    ASSERT_EQ(cmdline,
              (kProgram + QStringLiteral("\0-AudioOnly\0second argument\0")).toLocal8Bit());
    ASSERT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/9").arg(pid)),
              QStringLiteral("/dev/null"));

    ::kill(pid, SIGHUP);
    ASSERT_TRUE(run.WaitForOutLine(QStringLiteral("main(): restarting client")))
        << run.OutLines().join(QLatin1Char('\n')).toStdString() << "\n"
        << run.ErrLines().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(run.WaitForErrLines(kReady, 2));
    ASSERT_TRUE(Knock(folders));
    ASSERT_TRUE(run.WaitForErrLines(kArrived, 2));
    EXPECT_EQ(run.Process().state(), QProcess::Running);
    EXPECT_EQ(run.Pid(), pid);
    EXPECT_EQ(run.OutLines(), (QStringList{QStringLiteral("main(): sighup restart requested"),
                                           QStringLiteral("main(): restarting client")}));
    EXPECT_EQ(ProcFile(pid, "cmdline"), cmdline);
    EXPECT_NE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/9").arg(pid)),
              QStringLiteral("/dev/null"));
    const QString blocked = ProcLine(pid, "status", QStringLiteral("SigBlk:"));
    ASSERT_FALSE(blocked.isEmpty());
    bool ok = false;
    const qulonglong mask = blocked.mid(7).trimmed().toULongLong(&ok, 16);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mask & (1ull << (SIGHUP - 1)), 0u);

    // The new image owns the single-instance name again.
    ProgramRun second(folders, kProgram, {});
    ASSERT_TRUE(second.WaitForEnd());
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_TRUE(run.WaitForErrLines(kArrived, 3));
}

TEST_F(NDProgramStartX11, CoreLimitOnlyInDeveloperBuilds)
{
    StartTray();
    struct Case
    {
        const char* limit;
        const char* softAfter;
    };
    const bool developer = ND_TEST_DEVELOPER_BUILD;
    const Case cases[] = {
        {"0:unlimited", developer ? "unlimited" : "0"},
        {"1024:unlimited", "1024"},
        {"0:4096", developer ? "4096" : "0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.limit);
        UserFolders folders;
        ProgramRun run(folders, QStringLiteral(ND_TEST_PRLIMIT),
                       {QStringLiteral("--core=") + QString::fromLatin1(c.limit), kProgram});
        ASSERT_TRUE(run.WaitForErrLines(kReady, 1));
        const QStringList fields =
            ProcLine(run.Pid(), "limits", QStringLiteral("Max core file size"))
                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 6);
        EXPECT_EQ(fields[4], QString::fromLatin1(c.softAfter));
    }
}
