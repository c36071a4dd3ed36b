// The real NabroDesktop program under the suite's private Xvfb with trayer as the tray host, each
// run with its own home, runtime and temporary folders: the single-instance hand-over (also from
// socat), a stale socket after SIGKILL, the SIGHUP restart seen through /proc, a SIGHUP before
// the start has stored its arguments and one between two images of a restart, the orderly end,
// the core-file limit seen through prlimit's start and /proc/<pid>/limits, and the failed starts
// without a tray and without the client library. Every start makes the controller, whose client
// bridge starts the real client library on the program's helper port (the suite holds it), with a
// sound server of the suite's own, as on a desktop.

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "NDShellTestSupport.h"
#include "RuxTestPulseServer.h"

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
    QString Home() const { return root_.path() + QStringLiteral("/home"); }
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
    // The program's own lines on standard output; the client library prints some of its own.
    QStringList MainLines() const
    {
        return OutLines().filter(QRegularExpression(QStringLiteral("^main\\(\\): ")));
    }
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
const QString kNotice = QStringLiteral("main(): sighup restart requested");
const QString kRestarting = QStringLiteral("main(): restarting client");

// Whether SIGHUP is in one of the signal sets of /proc/<pid>/status ("SigCgt:", "SigBlk:", ...).
bool HasSighup(pid_t pid, const char* set)
{
    const QString line = ProcLine(pid, "status", QString::fromLatin1(set));
    bool ok = false;
    const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    return ok && (mask & (1ull << (SIGHUP - 1))) != 0;
}

bool SighupPending(pid_t pid)
{
    return HasSighup(pid, "SigPnd:") || HasSighup(pid, "ShdPnd:");
}

// Whether the program waits in its single-instance knock: it has a stream socket of its own that
// is neither connected nor listening and has no name (a connection that has not gone through).
bool WaitsInItsKnock(pid_t pid)
{
    QStringList inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
    {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const qsizetype open = target.indexOf(QStringLiteral("socket:["));
        if (open >= 0)
            inodes << target.mid(open + 8).chopped(1);
    }
    // Num RefCount Protocol Flags Type St Inode [Path]
    for (const QString& line : QString::fromLatin1(ProcFile(pid, "net/unix")).split('\n'))
    {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() == 7 && inodes.contains(fields[6]) &&
            fields[3] == QStringLiteral("00000000") && fields[4] == QStringLiteral("0001") &&
            fields[5] == QStringLiteral("01"))
            return true;
    }
    return false;
}

// A listener at the single-instance name whose queue is full: a start's connection then neither
// succeeds nor fails, so its set-up waits, until the listener is closed. Its socket file stays,
// so the start's next try is refused.
class FullListener
{
public:
    explicit FullListener(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (static_cast<size_t>(name.size()) >= sizeof address.sun_path)
            return;
        memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        const auto* where = reinterpret_cast<const sockaddr*>(&address);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, where, sizeof address) != 0 ||
            ::listen(listener_, 0) != 0)
            return;
        for (int i = 0; i < 8 && !full_; ++i)
        {
            const int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (queued < 0)
                return;
            if (::connect(queued, where, sizeof address) == 0)
            {
                queued_.push_back(queued);
                continue;
            }
            full_ = errno == EAGAIN;
            ::close(queued);
            if (!full_)
                return;
        }
    }
    ~FullListener() { Close(); }

    bool Full() const { return full_; }
    void Close()
    {
        for (const int queued : queued_) ::close(queued);
        queued_.clear();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

private:
    int listener_ = -1;
    std::vector<int> queued_;
    bool full_ = false;
};

// A script that stands in for the program under the program's name (the first element of the
// argument vector), so that a restart runs it again: it waits while its folder holds "hold" until
// "go" appears, then runs the program under its own name. Removing it makes the restart's exec
// fail.
class Stand
{
public:
    explicit Stand(const UserFolders& folders) : folder_(folders.Run() + QStringLiteral("/stand"))
    {
        QDir().mkpath(folder_);
        QFile script(Path());
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write(
            "#!/bin/bash\n"
            "if [ -e \"$ND_TEST_STAND/hold\" ]; then\n"
            "    : > \"$ND_TEST_STAND/held\"\n"
            "    while [ ! -e \"$ND_TEST_STAND/go\" ]; do sleep 0.02; done\n"
            "fi\n"
            "exec -a \"$0\" \"$ND_TEST_STAND_PROGRAM\" \"$@\"\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
        environment_ = folders.Environment();
        environment_.insert(QStringLiteral("ND_TEST_STAND"), folder_);
        environment_.insert(QStringLiteral("ND_TEST_STAND_PROGRAM"), kProgram);
    }

    QString Path() const { return folder_ + QStringLiteral("/NabroDesktop"); }
    const QProcessEnvironment* Environment() const { return &environment_; }
    bool Mark(const char* name) const
    {
        QFile mark(folder_ + QLatin1Char('/') + QString::fromLatin1(name));
        return mark.open(QIODevice::WriteOnly);
    }
    bool WaitForHeld() const
    {
        return NDTestWaitUntil([&] { return QFile::exists(folder_ + QStringLiteral("/held")); },
                               kWaitMs);
    }
    bool Remove() const { return QFile::remove(Path()); }

private:
    QString folder_;
    QProcessEnvironment environment_;
};

// The client library's log files of the user, one text.
QByteArray LibraryLog(const UserFolders& folders)
{
    const QDir folder(folders.Home() + QStringLiteral("/.nabro/NabroDesktop"));
    QByteArray text;
    for (const QString& name :
         folder.entryList({QStringLiteral("NabroDesktop_*")}, QDir::Files, QDir::Name))
    {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

// The program runs its event loop, so its set-up has stored the arguments.
bool Running(ProgramRun& run, const UserFolders& folders, int arrivals)
{
    return run.WaitForErrLines(kReady, arrivals) && Knock(folders) &&
           run.WaitForErrLines(kArrived, arrivals);
}
}  // namespace

class NDProgramStartX11 : public ::testing::Test
{
protected:
    // Without a sound server the client library's device detection waits on ALSA at every start.
    static void SetUpTestSuite()
    {
        sound_ = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=nd_start_speaker"});
        ASSERT_TRUE(sound_->Start());
    }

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
        sound_.reset();
    }

    static std::unique_ptr<QProcess> tray_;
    static std::unique_ptr<RuxTestPulseServer> sound_;
};

std::unique_ptr<QProcess> NDProgramStartX11::tray_;
std::unique_ptr<RuxTestPulseServer> NDProgramStartX11::sound_;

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
    EXPECT_FALSE(err.join('\n').contains(QStringLiteral("Sanitizer")))
        << err.join('\n').toStdString();
}

// Another program holds the helper port on both loopback addresses, so the client library does not
// start: set-up ends with the client bridge's exception, which main reports with status 1.
TEST_F(NDProgramStartX11, AClientLibraryThatDoesNotStartFailsTheStart)
{
    StartTray();
    QTcpServer v4;
    QTcpServer v6;
    ASSERT_TRUE(v4.listen(QHostAddress::LocalHost, 63457)) << "the helper port is taken";
    // Without IPv6 on loopback the library cannot bind there either.
    v6.listen(QHostAddress::LocalHostIPv6, 63457);
    UserFolders folders;
    ProgramRun run(folders, kProgram, {});
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.Process().exitCode(), 1);
    const QStringList err = run.ErrLines();
    EXPECT_EQ(run.ErrCount(kReady), 1);
    EXPECT_TRUE(err.contains(
        QStringLiteral("Unable to start NabroDesktop, most likely because it's already running.")))
        << err.join('\n').toStdString();
    EXPECT_TRUE(err.contains(
        QStringLiteral("If this is not the case, please contact your software vendor.")));
    EXPECT_FALSE(QFile::exists(folders.Socket()));
    // Status 1 is main's, not a sanitizer's report on the way out.
    EXPECT_FALSE(err.join('\n').contains(QStringLiteral("Sanitizer")))
        << err.join('\n').toStdString();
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
    // A knock is answered from the event loop, which runs only once the arguments are stored.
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
    EXPECT_EQ(run.MainLines(), (QStringList{QStringLiteral("main(): sighup restart requested"),
                                            QStringLiteral("main(): restarting client")}));
    EXPECT_EQ(ProcFile(pid, "cmdline"), cmdline);
    EXPECT_NE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/9").arg(pid)),
              QStringLiteral("/dev/null"));
    ASSERT_FALSE(ProcLine(pid, "status", QStringLiteral("SigBlk:")).isEmpty());
    EXPECT_FALSE(HasSighup(pid, "SigBlk:"));
    // The first image's controller ended its client library before the new image started one.
    const QByteArray log = LibraryLog(folders);
    const QByteArray started = "Successfully initialized NabroClient";
    EXPECT_EQ(log.count(started), 2);
    EXPECT_EQ(log.count("BEFRRE delete"), 1);
    EXPECT_GT(log.indexOf("BEFRRE delete"), log.indexOf(started));
    EXPECT_LT(log.indexOf("BEFRRE delete"), log.lastIndexOf(started));

    // The new image owns the single-instance name again.
    ProgramRun second(folders, kProgram, {});
    ASSERT_TRUE(second.WaitForEnd());
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_TRUE(run.WaitForErrLines(kArrived, 3));
}

// The start is held in its single-instance knock, in set-up and so before it stores its
// arguments, while the SIGHUP arrives; once let go it becomes the instance, reports the signal
// and restarts nothing.
TEST_F(NDProgramStartX11, SighupBeforeTheArgumentsAreStoredIsOnlyReported)
{
    StartTray();
    ASSERT_FALSE(HasSighup(::getpid(), "SigCgt:"));  // a forked child's handlers are ours
    UserFolders folders;
    FullListener blocker(folders.Socket());
    ASSERT_TRUE(blocker.Full());
    ProgramRun run(folders, kProgram, {});
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            return run.Pid() > 0 &&
                   QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(run.Pid())) ==
                       QFileInfo(kProgram).canonicalFilePath() &&
                   HasSighup(run.Pid(), "SigCgt:") && WaitsInItsKnock(run.Pid());
        },
        kWaitMs));
    const pid_t pid = run.Pid();
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(NDTestWaitUntil([&] { return !SighupPending(pid); }, kWaitMs));
    EXPECT_EQ(run.ErrCount(kReady), 0);
    blocker.Close();

    ASSERT_TRUE(Running(run, folders, 1));
    EXPECT_EQ(run.ErrCount(QStringLiteral("removed server ") + folders.Socket()), 1);
    ASSERT_TRUE(run.WaitForOutLine(kNotice));
    EXPECT_EQ(run.Process().state(), QProcess::Running);
    EXPECT_EQ(run.Pid(), pid);
    EXPECT_EQ(run.MainLines(), QStringList{kNotice});
}

// The restart is held between the two images: the second SIGHUP stays blocked and pending there,
// reaches the new image before it stores its arguments, and is only reported.
TEST_F(NDProgramStartX11, ASecondSighupDuringTheRestartIsOnlyReported)
{
    StartTray();
    UserFolders folders;
    const Stand stand(folders);
    ProgramRun run(folders, stand.Path(), {QStringLiteral("-novideo")}, stand.Environment());
    ASSERT_TRUE(Running(run, folders, 1));
    const pid_t pid = run.Pid();
    const QByteArray cmdline = ProcFile(pid, "cmdline");
    EXPECT_EQ(cmdline, (stand.Path() + QStringLiteral("\0-novideo\0")).toLocal8Bit());

    ASSERT_TRUE(stand.Mark("hold"));
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(stand.WaitForHeld());
    EXPECT_TRUE(HasSighup(pid, "SigBlk:"));
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(NDTestWaitUntil([&] { return SighupPending(pid); }, kWaitMs));
    ASSERT_TRUE(stand.Mark("go"));

    ASSERT_TRUE(Running(run, folders, 2));
    ASSERT_TRUE(NDTestWaitUntil([&] { return run.MainLines().count(kNotice) == 2; }, kWaitMs));
    // A knock after the notice: a restart it had asked for would have ended this image already.
    ASSERT_TRUE(Knock(folders));
    ASSERT_TRUE(run.WaitForErrLines(kArrived, 3));
    EXPECT_EQ(run.ErrCount(kReady), 2);
    EXPECT_EQ(run.MainLines(), (QStringList{kNotice, kRestarting, kNotice}));
    EXPECT_EQ(run.Process().state(), QProcess::Running);
    EXPECT_EQ(run.Pid(), pid);
    EXPECT_EQ(ProcFile(pid, "cmdline"), cmdline);
    EXPECT_FALSE(HasSighup(pid, "SigBlk:"));
}

// An orderly end: the restart's exec fails (the program's file is gone), so the termination's
// exit ends the process; it leaves no socket behind and the next start owns the name at once.
TEST_F(NDProgramStartX11, AnOrderlyEndLeavesNoSocket)
{
    StartTray();
    UserFolders folders;
    const Stand stand(folders);
    ProgramRun run(folders, stand.Path(), {}, stand.Environment());
    ASSERT_TRUE(Running(run, folders, 1));
    ASSERT_TRUE(QFile::exists(folders.Socket()));
    ASSERT_TRUE(stand.Remove());

    ::kill(run.Pid(), SIGHUP);
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.Process().exitCode(), 0);
    EXPECT_EQ(run.MainLines(), (QStringList{kNotice, kRestarting}));
    EXPECT_FALSE(QFile::exists(folders.Socket()));
    EXPECT_FALSE(QFileInfo(folders.Socket()).isSymLink());
    // The controller ended the client bridge before the process ended.
    EXPECT_TRUE(LibraryLog(folders).contains("BEFRRE delete"));

    ProgramRun next(folders, kProgram, {});
    ASSERT_TRUE(Running(next, folders, 1));
    EXPECT_EQ(next.Process().state(), QProcess::Running);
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
        // ThreadSanitizer, like AddressSanitizer, sets the soft limit to 0 at the program's start
        // unless told not to; the program is to read the limit prlimit gave it.
        QProcessEnvironment environment = folders.Environment();
        const QString tsanOptions = environment.value(QStringLiteral("TSAN_OPTIONS"));
        environment.insert(QStringLiteral("TSAN_OPTIONS"),
                           tsanOptions + (tsanOptions.isEmpty() ? "" : ":") +
                               QStringLiteral("disable_coredump=0"));
        ProgramRun run(folders, QStringLiteral(ND_TEST_PRLIMIT),
                       {QStringLiteral("--core=") + QString::fromLatin1(c.limit), kProgram},
                       &environment);
        ASSERT_TRUE(run.WaitForErrLines(kReady, 1));
        const QStringList fields =
            ProcLine(run.Pid(), "limits", QStringLiteral("Max core file size"))
                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 6);
        EXPECT_EQ(fields[4], QString::fromLatin1(c.softAfter));
    }
}
