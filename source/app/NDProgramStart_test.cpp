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
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QResource>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "NDBridgeHostPeers.h"
#include "NDIconCaptureCheck.h"
#include "NDProgramRunSupport.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDXTopLevelWatch.h"
#include "RuxTestPulseServer.h"

namespace
{
const QString kProgram = NDTestPath(ND_TEST_PROGRAM);
const QString kReady = QStringLiteral("IPC server fired successfully");
const int kWaitMs = kNDProgramWaitMs;
using UserFolders = NDProgramFolders;
using ProgramRun = NDProgramRun;

QByteArray LibraryLog(const UserFolders& folders)
{
    return NDProgramLibraryLog(folders);
}
QString X(const char* tool, const QStringList& arguments)
{
    return NDProgramX(tool, arguments);
}
QImage Capture(const QString& window)
{
    return NDProgramCapture(window);
}
QStringList VisibleWindows(const QString& pattern)
{
    return NDProgramVisibleWindows(pattern);
}
bool Mapped(const QString& windowDecimal)
{
    return NDProgramMapped(windowDecimal);
}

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

QString TrayIconWindow()
{
    return NDProgramTrayIconWindow();
}

// Whether every opaque pixel of the program's tray image, painted into the capture's rectangle as
// the toolkit paints its icon, is what the capture shows (the rest is the tray host's background).
bool ShowsTrayImage(const QImage& captured, const char* name)
{
    if (captured.isNull())
        return false;
    return NDCompareIconWithCapture(
               QIcon(QStringLiteral(":/program/images/trayIcon_%1.png").arg(QLatin1String(name))),
               captured)
        .Shows();
}

// The window's rectangle on the screen while it is viewable; empty otherwise.
QRect ViewableRect(const QString& window)
{
    const QString info = X(ND_TEST_XWININFO, {QStringLiteral("-id"), window});
    if (!info.contains(QStringLiteral("Map State: IsViewable")))
        return QRect();
    const auto field = [&](const char* label)
    {
        return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
            .match(info)
            .captured(1)
            .toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

// The activations of the tray icon the program has logged that opened nothing of their own (a
// press of the right button is one: the menu is the toolkit's).
qsizetype TrayActivations(const UserFolders& folders)
{
    // A press that is no double click is logged at DEBUG only, so at the default level a press
    // shows as its menu; at DEBUG it is counted too.
    return NDProgramLibraryLog(folders).count("Application icon activated (reason=");
}

// What the root window's changes since a press show of the program's tray menu: a window mapped
// over the root window past the window manager, of the program's process, that opened at the
// press (the toolkit puts a pop-up menu's corner at the pointer, so its rectangle touches the
// press point; the tray icon has no tooltip and its balloon, shown before, only goes at a press).
// The toolkit types the menu as a normal window and destroys its window when it closes, so a menu
// that came and went is known by its place and flag from the server's changes, its process by what
// the change found while the window was there. It is open while its last change mapped it and the
// server finds it viewable there.
struct TrayMenuSeen
{
    unsigned long window = 0;
    bool open = false;
    bool went = false;
    NDXTopLevelFacts facts;
};

TrayMenuSeen SeenTrayMenu(NDXTopLevelWatch& watch, size_t mark, pid_t program, QPoint press)
{
    const auto atPress = [&](const QRect& geometry)
    { return !geometry.isEmpty() && geometry.adjusted(-1, -1, 1, 1).contains(press); };
    TrayMenuSeen seen;
    for (const NDXTopLevelWatch::Change& change : watch.ChangesSince(mark))
    {
        if (seen.window == 0)
        {
            const bool ours =
                change.pid == program || (change.pid == 0 && !watch.Facts(change.window).valid);
            if (!change.mapped || !change.overrideRedirect || !ours || !atPress(change.geometry))
                continue;
            seen.window = change.window;
        }
        if (change.window == seen.window)
            seen.went = !change.mapped;
    }
    if (seen.window == 0)
        return seen;
    seen.facts = watch.Facts(seen.window);
    seen.went = seen.went || !seen.facts.valid;
    seen.open = !seen.went && seen.facts.viewable && seen.facts.pid == program &&
                atPress(seen.facts.geometry);
    return seen;
}

// Clicks the tray icon with the right button until its menu is open. The icon is clicked once it
// sits in the tray host's panel and two reads in a row find it viewable in the same place (the
// tray host lays its icons out again as they arrive and change size, and a read can fail on a
// busy machine), with the pointer over it (--sync) before the button goes down. The menu is
// followed through the root window's own changes from before the click, so a menu that opened
// and closed again between two looks is told from one that never came. The click is given again,
// at most three times and each time with the reason, when the press reached nothing, when the
// program took it and mapped no menu, or when the menu came and went again; never while a menu
// may still come (a second press would close it).
::testing::AssertionResult RightClickTrayIcon(const QString& icon, pid_t program,
                                              const std::function<qsizetype()>& activations)
{
    NDXTopLevelWatch watch;
    if (!watch.IsOpen())
        return ::testing::AssertionFailure() << "no display connection of the test's own";
    QStringList tries;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        QRect where;
        const bool settled = NDTestWaitUntil(
            [&]
            {
                if (TrayIconWindow() != icon)
                    return false;
                const QRect first = ViewableRect(icon);
                where = ViewableRect(icon);
                return !where.isEmpty() && first == where;
            },
            kWaitMs);
        if (!settled)
            return ::testing::AssertionFailure()
                   << "the tray icon " << icon.toStdString()
                   << " is not in the tray host's panel, viewable in one place:\n"
                   << tries.join('\n').toStdString() << "\n"
                   << X(ND_TEST_XWININFO, {QStringLiteral("-root"), QStringLiteral("-tree")})
                          .toStdString();
        const qsizetype logged = activations();
        const size_t mark = watch.Mark();
        const QPoint centre = where.center();
        if (X(ND_TEST_XDOTOOL, {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                QString::number(centre.x()), QString::number(centre.y())})
                .isNull() ||
            X(ND_TEST_XDOTOOL, {QStringLiteral("click"), QStringLiteral("3")}).isNull())
            return ::testing::AssertionFailure() << "xdotool failed";
        const QString pointer =
            X(ND_TEST_XDOTOOL, {QStringLiteral("getmouselocation"), QStringLiteral("--shell")})
                .simplified();
        TrayMenuSeen seen;
        const auto decided = [&]
        {
            seen = SeenTrayMenu(watch, mark, program, centre);
            return seen.open || seen.went;
        };
        // The press reached the program when it logged the activation or a menu came.
        const bool reached =
            NDTestWaitUntil([&] { return decided() || activations() > logged; }, kWaitMs);
        if (reached && !seen.open && !seen.went)
            NDTestWaitUntil(decided, kWaitMs);
        if (seen.open)
        {
            if (!tries.isEmpty())
                printf("The tray menu opened at try %d after:\n%s\n", attempt + 1,
                       qPrintable(tries.join('\n')));
            return ::testing::AssertionSuccess();
        }
        const QString outcome =
            seen.went ? QStringLiteral("the menu 0x%1 came and went again (%2)")
                            .arg(seen.window, 0, 16)
                            .arg(seen.facts.Describe())
            : reached ? QStringLiteral("the program took the press and mapped no menu")
                      : QStringLiteral("the press reached no window of the program");
        tries << QStringLiteral("try %1 at %2,%3 %4x%5 (%6): %7; the root's children:\n%8")
                     .arg(attempt + 1)
                     .arg(where.x())
                     .arg(where.y())
                     .arg(where.width())
                     .arg(where.height())
                     .arg(pointer, outcome, watch.DescribeSince(mark));
    }
    return ::testing::AssertionFailure()
           << "the tray menu did not open:\n"
           << tries.join('\n').toStdString() << "\n"
           << X(ND_TEST_XWININFO, {QStringLiteral("-root"), QStringLiteral("-tree")}).toStdString();
}

// The peers of a sign-in from the login window: a portal of the suite's stand-in for "user1"
// without sign-in banners (the favourites window follows the sign-in at once), its conference
// manager, and openbox as the window manager (the login window takes the typed keys once
// activated).
class SignInPeers
{
public:
    SignInPeers() : prefix_("/nd-first-start-" + std::to_string(getpid())) {}
    ~SignInPeers()
    {
        openbox_.terminate();
        openbox_.waitForFinished(kWaitMs);
    }

    ::testing::AssertionResult Start()
    {
        if (!standin.Ready())
            return ::testing::AssertionFailure() << "the portal stand-in fixture did not run";
        if (!NDHostScriptManager(manager) ||
            !NDHostScriptPortal(standin, prefix_, "user1", "pw1", "u1-entity", "User One",
                                manager.Port()))
            return ::testing::AssertionFailure() << "the manager or the portal was not scripted";
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
            if (!standin.Script(
                    prefix_ + "/services/" + service, "GetPortalFeaturesRequest",
                    {NDHostPortalMember("GetPortalFeaturesResponse",
                                        NDHostPortalFeature("LoginBanner", false) +
                                            NDHostPortalFeature("WelcomeBanner", false) +
                                            NDHostPortalFeature("EndpointPrivateChat", true))}))
                return ::testing::AssertionFailure() << "the portal's features were not scripted";
        openbox_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        openbox_.setStandardOutputFile(QProcess::nullDevice());
        openbox_.start(QStringLiteral(ND_TEST_OPENBOX), {});
        if (!openbox_.waitForStarted(kWaitMs))
            return ::testing::AssertionFailure() << "openbox is missing";
        if (!NDTestWaitUntil([] { return !X(ND_TEST_WMCTRL, {QStringLiteral("-m")}).isNull(); },
                             kWaitMs))
            return ::testing::AssertionFailure() << "openbox did not manage the display";
        return ::testing::AssertionSuccess();
    }

    // Types the portal, the user and the password into the login window, which has the focus in
    // its empty portal field, and binds the endpoint once it joined its manager.
    ::testing::AssertionResult SignIn(const QString& login)
    {
        const QString portal = QStringLiteral("https://127.0.0.1:%1%2")
                                   .arg(standin.Port("https"))
                                   .arg(prefix_.c_str());
        X(ND_TEST_XDOTOOL, {QStringLiteral("windowactivate"), login});
        if (X(ND_TEST_XDOTOOL, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), login})
                .isNull())
            return ::testing::AssertionFailure() << "the login window took no focus";
        const size_t connections = manager.Connections();
        const auto type = [](const QString& text)
        {
            return QStringList{QStringLiteral("type"), QStringLiteral("--delay"),
                               QStringLiteral("30"), text};
        };
        const QStringList tab{QStringLiteral("key"), QStringLiteral("Tab")};
        const QStringList all{QStringLiteral("key"), QStringLiteral("ctrl+a")};
        for (const QStringList& step :
             {all, type(portal), tab, all, type(QStringLiteral("user1")), tab, all,
              type(QStringLiteral("pw1")),
              QStringList{QStringLiteral("key"), QStringLiteral("Return")}})
            if (X(ND_TEST_XDOTOOL, step).isNull())
                return ::testing::AssertionFailure() << step.join(' ').toStdString();
        return Bind(connections);
    }

    // Binds the endpoint of the next connection to the manager once it joined.
    ::testing::AssertionResult Bind(size_t connections)
    {
        if (NDHostBindOnNextConnection(manager, connections, "user1", "User One", &nextCommand_,
                                       [] { QCoreApplication::processEvents(); }) < 0)
            return ::testing::AssertionFailure() << "no endpoint joined the manager";
        return ::testing::AssertionSuccess();
    }

    static ::testing::AssertionResult WaitForFavourites()
    {
        if (NDTestWaitUntil(
                []
                {
                    const QStringList favourites = VisibleWindows(QStringLiteral("User One"));
                    return favourites.size() == 1 && Mapped(favourites[0]);
                },
                kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no favourites window: "
               << X(ND_TEST_WMCTRL, {QStringLiteral("-l")}).toStdString();
    }

    PortalStandin standin{RuxTestPath(PORTAL_STANDIN_DIR)};
    RuxCsEmcpScriptedManager manager;

private:
    std::string prefix_;
    QProcess openbox_;
    uint32_t nextCommand_ = 700;
};

// The program runs its event loop, so its set-up has stored the arguments.
::testing::AssertionResult Running(ProgramRun& run, const UserFolders& folders, int arrivals)
{
    if (!run.WaitForErrLines(kReady, arrivals))
        return ::testing::AssertionFailure() << "not ready: " << run.Describe();
    if (!Knock(folders))
        return ::testing::AssertionFailure() << "the knock failed: " << run.Describe();
    if (!run.WaitForErrLines(kArrived, arrivals))
        return ::testing::AssertionFailure() << "the knock did not arrive: " << run.Describe();
    return ::testing::AssertionSuccess();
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
    ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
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
// start: set-up ends with the client bridge's exception, which main reports with status 1, on
// standard error and, naming the port, in a box on the screen that the user closes.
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
    const QString held = QStringLiteral(
        "The port 63457 on 127.0.0.1, which NabroDesktop needs for its helper endpoint, is held by "
        "another program.");
    ASSERT_TRUE(run.WaitForErrLines(held, 1)) << run.Describe();
    // The box: a dialog of the program titled with its name (the tray icon, never mapped without
    // a tray host's embedding, is not a dialog).
    QString box;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            for (const QString& window : VisibleWindows(QStringLiteral("^NabroDesktop$")))
                if (Mapped(window) && X(ND_TEST_XPROP, {QStringLiteral("-id"), window,
                                                        QStringLiteral("_NET_WM_WINDOW_TYPE")})
                                          .contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")))
                    box = window;
            return !box.isEmpty();
        },
        kWaitMs))
        << run.Describe();
    // The program waits for the user: still running while the box is shown.
    EXPECT_EQ(run.Process().state(), QProcess::Running);
    X(ND_TEST_XDOTOOL, {QStringLiteral("windowactivate"), box});
    ASSERT_FALSE(X(ND_TEST_XDOTOOL, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), box})
                     .isNull());
    X(ND_TEST_XDOTOOL, {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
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
    ASSERT_TRUE(first->WaitForErrLines(kReady, 1)) << first->Describe();

    {
        ProgramRun second(folders, kProgram, {});
        ASSERT_TRUE(second.WaitForEnd()) << second.Describe();
        EXPECT_EQ(second.Process().exitCode(), 0);
        EXPECT_EQ(second.ErrCount(kReady), 0);
    }
    ASSERT_TRUE(first->WaitForErrLines(kArrived, 1)) << first->Describe();
    // The second start handed over before it made anything of its own: the first's event loop
    // runs (so its client library started), and no other library started.
    EXPECT_EQ(LibraryLog(folders).count("Successfully initialized NabroClient"), 1);

    // The same message from outside.
    ASSERT_TRUE(Knock(folders));
    ASSERT_TRUE(first->WaitForErrLines(kArrived, 2)) << first->Describe();
    EXPECT_EQ(first->Process().state(), QProcess::Running);

    // A crash leaves the socket behind; the next start clears it and becomes the instance.
    ::kill(first->Pid(), SIGKILL);
    ASSERT_TRUE(first->WaitForEnd()) << first->Describe();
    first.reset();
    ASSERT_TRUE(QFile::exists(folders.Socket()));
    ProgramRun third(folders, kProgram, {});
    ASSERT_TRUE(third.WaitForErrLines(kReady, 1)) << third.Describe();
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
    ASSERT_TRUE(run.WaitForErrLines(kReady, 1)) << run.Describe();
    ASSERT_TRUE(Knock(folders));
    ASSERT_TRUE(run.WaitForErrLines(kArrived, 1)) << run.Describe();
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
    ASSERT_TRUE(run.WaitForErrLines(kReady, 2)) << run.Describe();
    ASSERT_TRUE(Knock(folders));
    ASSERT_TRUE(run.WaitForErrLines(kArrived, 2)) << run.Describe();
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
    EXPECT_EQ(log.count("Successfully shutdown NabroClient"), 1);
    EXPECT_GT(log.indexOf("Successfully shutdown NabroClient"), log.indexOf(started));
    EXPECT_LT(log.indexOf("Successfully shutdown NabroClient"), log.lastIndexOf(started));

    // The new image owns the single-instance name again.
    ProgramRun second(folders, kProgram, {});
    ASSERT_TRUE(second.WaitForEnd()) << second.Describe();
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_TRUE(run.WaitForErrLines(kArrived, 3)) << run.Describe();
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
    ASSERT_TRUE(run.WaitForOutLine(kNotice)) << run.Describe();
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
    ASSERT_TRUE(run.WaitForErrLines(kArrived, 3)) << run.Describe();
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
    ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
    EXPECT_EQ(run.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.Process().exitCode(), 0);
    EXPECT_EQ(run.MainLines(), (QStringList{kNotice, kRestarting}));
    EXPECT_FALSE(QFile::exists(folders.Socket()));
    EXPECT_FALSE(QFileInfo(folders.Socket()).isSymLink());
    // The controller ended the client bridge before the process ended.
    EXPECT_TRUE(LibraryLog(folders).contains("Successfully shutdown NabroClient"));

    ProgramRun next(folders, kProgram, {});
    ASSERT_TRUE(Running(next, folders, 1));
    EXPECT_EQ(next.Process().state(), QProcess::Running);
}

// The install helper beside a running program, as an installer runs it: the program ends in order
// with status 0 while the helper still waits, and leaves its single-instance name free for the
// next start.
TEST_F(NDProgramStartX11, TheInstallHelpersQuitEndsTheProgramInOrder)
{
    StartTray();
    UserFolders folders;
    ProgramRun run(folders, kProgram, {});
    ASSERT_TRUE(Running(run, folders, 1));
    ASSERT_TRUE(QFile::exists(folders.Socket()));

    QProcess helper;
    helper.setProcessEnvironment(folders.Environment());
    helper.start(NDTestPath(ND_TEST_INSTALL_HELPER), QStringList());
    ASSERT_TRUE(helper.waitForStarted(kWaitMs));
    ASSERT_TRUE(NDTestWaitUntil([&] { return helper.state() == QProcess::NotRunning; }, kWaitMs));
    EXPECT_EQ(helper.exitCode(), 0);
    // The quit, not the program's watchdog (status 3 after 30 s), ends it: status 0, and sooner
    // than the watchdog would. How soon is a busy machine's to say, so it is not asserted.
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.Process().exitCode(), 0);
    EXPECT_FALSE(QFile::exists(folders.Socket()));
    const QByteArray log = LibraryLog(folders);
    // The controller ended the client bridge, and with it the library, before the process ended.
    EXPECT_TRUE(log.contains("Successfully shutdown NabroClient"));
    EXPECT_FALSE(log.contains("quit event dispatch failed"));

    ProgramRun next(folders, kProgram, {});
    ASSERT_TRUE(Running(next, folders, 1));
    EXPECT_EQ(next.Process().state(), QProcess::Running);
}

// One GET to the program's helper endpoint on 127.0.0.1:63457 from a plain TCP client: all it
// answered until it closed.
QByteArray HelperGet(const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, 63457);
    if (!socket.waitForConnected(kWaitMs))
        return QByteArray();
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// A start right after its predecessor answered a page binds the helper port again at once (the
// answered connection waits out its close on that port), and a page's join request whose
// manager address has no identifier is refused with its answer, reaching nothing.
TEST_F(NDProgramStartX11, TheHelperPortAfterARestartAndABadRequest)
{
    StartTray();
    UserFolders folders;
    const QByteArray eid = "HTTP/1.1 200 OK";
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start);
        const qsizetype logFrom = LibraryLog(folders).size();
        ProgramRun run(folders, kProgram, {});
        ASSERT_TRUE(Running(run, folders, 1));
        EXPECT_TRUE(HelperGet("/?retrieve=eid").startsWith(eid)) << run.Describe();
        const QByteArray refused =
            HelperGet("/?url=http://x/cb&un=a&pak=b&nm=Mallory&portal=https%3A%2F%2F10.63.0.1%2F");
        EXPECT_TRUE(refused.startsWith("HTTP/1.1 400 Bad Request")) << refused.toStdString();
        EXPECT_TRUE(NDTestWaitUntil(
            [&] {
                return LibraryLog(folders).mid(logFrom).contains(
                    "Rejected a malformed join request");
            },
            kWaitMs))
            << LibraryLog(folders).mid(logFrom).right(3000).toStdString();
        const QByteArray log = LibraryLog(folders).mid(logFrom);
        EXPECT_FALSE(log.contains("Binding to TCP IPv4 localhost failed")) << log.toStdString();
        EXPECT_FALSE(log.contains("Received browser signin"));
        EXPECT_TRUE(VisibleWindows(QStringLiteral("allory")).isEmpty());

        QProcess helper;
        helper.setProcessEnvironment(folders.Environment());
        helper.start(NDTestPath(ND_TEST_INSTALL_HELPER), QStringList());
        ASSERT_TRUE(helper.waitForStarted(kWaitMs));
        ASSERT_TRUE(
            NDTestWaitUntil([&] { return helper.state() == QProcess::NotRunning; }, kWaitMs));
        ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
        EXPECT_EQ(run.Process().exitCode(), 0);
    }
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
        ASSERT_TRUE(run.WaitForErrLines(kReady, 1)) << run.Describe();
        const QStringList fields =
            ProcLine(run.Pid(), "limits", QStringLiteral("Max core file size"))
                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 6);
        EXPECT_EQ(fields[4], QString::fromLatin1(c.softAfter));
    }
}

// An installer leaves two one-time settings in the user's settings file: the first start takes
// them out of the file (the web-proxy password goes to the client library's configuration) and
// switches autostart off when the installer asked for that. Each run has a mount namespace of its
// own whose system autostart folder holds the program's entry, as an installed system's does.
TEST_F(NDProgramStartX11, TheInstallersOneTimeSettingsAreTakenAtTheFirstStart)
{
    StartTray();
    const QByteArray secret = "installer-Secret4";
    for (const bool autoStart : {false, true})
    {
        SCOPED_TRACE(autoStart ? "autostart on" : "autostart off");
        UserFolders folders;
        {
            QSettings file(folders.SettingsFile(), QSettings::IniFormat);
            file.setValue(QStringLiteral("EnableNabroAutoStart"), autoStart);
            file.setValue(QStringLiteral("Temp WBPP"), QString::fromLatin1(secret));
            file.sync();
            ASSERT_EQ(file.status(), QSettings::NoError);
        }
        // A desktop user's home has its configuration folder.
        ASSERT_TRUE(QDir().mkpath(folders.Home() + QStringLiteral("/.config")));
        QTemporaryDir system;
        QFile entry(system.path() + QStringLiteral("/NabroDesktop.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=NabroDesktop\nExec=NabroDesktop\n");
        entry.close();

        const auto settingsBytes = [&]
        {
            QFile file(folders.SettingsFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        ASSERT_TRUE(settingsBytes().contains(secret));
        ProgramRun run(folders, QStringLiteral(ND_TEST_UNSHARE),
                       {QStringLiteral("-m"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                        QStringLiteral("mount --bind \"$0\" /etc/xdg/autostart && exec \"$@\""),
                        system.path(), kProgram});
        ASSERT_TRUE(run.WaitForErrLines(kReady, 1)) << run.ErrLines().join('\n').toStdString();
        ASSERT_TRUE(NDTestWaitUntil([&] { return !settingsBytes().contains("WBPP"); }, kWaitMs))
            << settingsBytes().toStdString();
        EXPECT_FALSE(settingsBytes().contains(secret));
        if (!autoStart)
        {
            ASSERT_TRUE(NDTestWaitUntil(
                [&]
                {
                    QFile user(folders.AutostartEntry());
                    return user.open(QIODevice::ReadOnly) &&
                           user.readAll().endsWith("X-GNOME-Autostart-enabled=false\n");
                },
                kWaitMs));
            QFile user(folders.AutostartEntry());
            ASSERT_TRUE(user.open(QIODevice::ReadOnly));
            EXPECT_TRUE(user.readAll().startsWith("[Desktop Entry]\nType=Application\n"));
            EXPECT_FALSE(settingsBytes().contains("EnableNabroAutoStart"));
        }
        else
        {
            // Left on: the stored choice stays and no user entry turns it off.
            EXPECT_TRUE(settingsBytes().contains("EnableNabroAutoStart=true"));
        }
        // The run hands the settings over before this knock is answered.
        ASSERT_TRUE(Knock(folders));
        ASSERT_TRUE(run.WaitForErrLines(kArrived, 1));
        EXPECT_EQ(QFile::exists(folders.AutostartEntry()), !autoStart);
    }
}

// A user's first start, as on a desktop with a tray and a window manager: the offline tray
// picture and the login window, the sign-in typed into it against the portal stand-in and the
// scripted manager, the favourites window and the online picture, and Quit from the tray menu,
// which ends the program in order.
TEST_F(NDProgramStartX11, FirstStartSignsInFromTheLoginWindowAndQuitsFromTheTray)
{
    StartTray();
    SignInPeers peers;
    ASSERT_TRUE(peers.Start());
    struct ProgramResources
    {
        ProgramResources()
        {
            registered = QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC),
                                                     QStringLiteral("/program"));
        }
        ~ProgramResources()
        {
            QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC),
                                          QStringLiteral("/program"));
        }
        bool registered = false;
    } resources;
    ASSERT_TRUE(resources.registered);
    UserFolders folders;
    ASSERT_TRUE(NDHostTrustTestAuthority(folders.Home()));
    auto run = std::make_unique<ProgramRun>(folders, kProgram, QStringList{});
    QString icon;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            icon = TrayIconWindow();
            return !icon.isEmpty() && ShowsTrayImage(Capture(icon), "disabled");
        },
        kWaitMs))
        << icon.toStdString() << "\n"
        << X(ND_TEST_XWININFO, {QStringLiteral("-root"), QStringLiteral("-tree")}).toStdString();
    QStringList login;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            login = VisibleWindows(QStringLiteral("Log in$"));
            return login.size() == 1 && Mapped(login[0]);
        },
        kWaitMs));
    // The sign-in is typed once the start's own attempt (nothing remembered) is over.
    ASSERT_TRUE(NDTestWaitUntil([&] { return NDProgramStartSignInOver(folders); }, kWaitMs))
        << run->Describe() << "\n"
        << LibraryLog(folders).right(3000).toStdString();
    // The window carries the program's icon, the logo set at 32, 40 and 80 pixels (xprop draws
    // each icon of the property under its size).
    const QString icons =
        X(ND_TEST_XPROP, {QStringLiteral("-id"), login[0], QStringLiteral("_NET_WM_ICON")});
    for (const char* size : {"Icon (32 x 32)", "Icon (40 x 40)", "Icon (80 x 80)"})
        EXPECT_TRUE(icons.contains(QLatin1String(size))) << size << "\n"
                                                         << icons.left(300).toStdString();

    // The focus starts in the empty portal field.
    ASSERT_TRUE(peers.SignIn(login[0])) << run->Describe();
    ASSERT_TRUE(peers.WaitForFavourites());
    EXPECT_TRUE(NDTestWaitUntil([&] { return ShowsTrayImage(Capture(icon), "enabled"); }, kWaitMs));

    // Quit, the menu's last row, chosen with the keyboard in the open menu, which is a window of
    // its own.
    ASSERT_TRUE(RightClickTrayIcon(icon, run->Pid(), [&] { return TrayActivations(folders); }));
    // It takes the keyboard: Up wraps to its last row.
    ASSERT_FALSE(X(ND_TEST_XDOTOOL, {QStringLiteral("key"), QStringLiteral("Up"),
                                     QStringLiteral("key"), QStringLiteral("Return")})
                     .isNull());
    ASSERT_TRUE(run->WaitForEnd()) << run->ErrLines().join('\n').toStdString();
    EXPECT_EQ(run->Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run->Process().exitCode(), 0);
    EXPECT_FALSE(QFile::exists(folders.Socket()));
    const QByteArray log = LibraryLog(folders);
    // The right click opened the menu and was taken for nothing else.
    EXPECT_FALSE(log.contains("NO action is taken on double click"));
    EXPECT_FALSE(log.contains("Double clicked the application icon"));
    EXPECT_TRUE(log.contains("type quit"));
    EXPECT_TRUE(log.contains("Successfully shutdown NabroClient"));
    // Every file the program names is there: the build made it beside the program.
    EXPECT_FALSE(log.contains("Error opening file")) << log.right(3000).toStdString();
    EXPECT_FALSE(log.contains("Failed to set system font!"));
    // A first start has nothing to sign in with: that is no error.
    EXPECT_FALSE(log.contains("Error in login=")) << log.right(3000).toStdString();
    EXPECT_FALSE(run->ErrLines().join('\n').contains(QStringLiteral("Sanitizer")));
    run.reset();
}

// A restart with the same home, after the program was killed or ended in order by the install
// helper while signed in: it signs in again by itself with the sign-in it remembered, as far as the
// favourites window.
TEST_F(NDProgramStartX11, ARestartWithTheSameHomeSignsInAgain)
{
    StartTray();
    SignInPeers peers;
    ASSERT_TRUE(peers.Start());
    for (const bool killed : {true, false})
    {
        SCOPED_TRACE(killed ? "killed" : "ended by the install helper");
        UserFolders folders;
        ASSERT_TRUE(NDHostTrustTestAuthority(folders.Home()));
        {
            ProgramRun first(folders, kProgram, {});
            QStringList login;
            ASSERT_TRUE(NDTestWaitUntil(
                [&]
                {
                    login = VisibleWindows(QStringLiteral("Log in$"));
                    return login.size() == 1 && Mapped(login[0]);
                },
                kWaitMs))
                << first.Describe();
            ASSERT_TRUE(NDTestWaitUntil([&] { return NDProgramStartSignInOver(folders); }, kWaitMs))
                << first.Describe();
            ASSERT_TRUE(peers.SignIn(login[0])) << first.Describe();
            ASSERT_TRUE(peers.WaitForFavourites()) << first.Describe();
            if (killed)
                ::kill(first.Pid(), SIGKILL);
            else
            {
                QProcess helper;
                helper.setProcessEnvironment(folders.Environment());
                helper.start(NDTestPath(ND_TEST_INSTALL_HELPER), QStringList());
                ASSERT_TRUE(helper.waitForStarted(kWaitMs));
                ASSERT_TRUE(NDTestWaitUntil([&] { return helper.state() == QProcess::NotRunning; },
                                            kWaitMs));
            }
            ASSERT_TRUE(first.WaitForEnd()) << first.Describe();
        }
        ASSERT_TRUE(NDTestWaitUntil(
            [] { return VisibleWindows(QStringLiteral("User One")).isEmpty(); }, kWaitMs));

        // The start either signs in by itself, or shows the login window with the sign-in's
        // failure, where the user signs in again.
        const qsizetype logFrom = LibraryLog(folders).size();
        const size_t connections = peers.manager.Connections();
        ProgramRun second(folders, kProgram, {});
        ASSERT_TRUE(peers.Bind(connections))
            << second.Describe() << "\n"
            << LibraryLog(folders).mid(logFrom).right(4000).toStdString();
        QStringList login;
        bool signedIn = false;
        ASSERT_TRUE(NDTestWaitUntil(
            [&]
            {
                const QStringList favourites = VisibleWindows(QStringLiteral("User One"));
                signedIn = favourites.size() == 1 && Mapped(favourites[0]);
                login = VisibleWindows(QStringLiteral("Log in$"));
                return signedIn || (login.size() == 1 && Mapped(login[0]) &&
                                    NDProgramStartSignInOver(folders, logFrom));
            },
            kWaitMs))
            << "neither signed in nor asked to sign in: "
            << X(ND_TEST_WMCTRL, {QStringLiteral("-l")}).toStdString() << "\n"
            << second.Describe() << "\n"
            << LibraryLog(folders).mid(logFrom).right(4000).toStdString();
        if (!signedIn)
        {
            ASSERT_TRUE(peers.SignIn(login[0])) << second.Describe();
            ASSERT_TRUE(peers.WaitForFavourites())
                << second.Describe() << "\n"
                << LibraryLog(folders).mid(logFrom).right(4000).toStdString();
        }
        EXPECT_TRUE(NDTestWaitUntil(
            [] { return VisibleWindows(QStringLiteral("Log in$")).isEmpty(); }, kWaitMs));
    }
}
