#pragma once
// Test support: the real NabroDesktop program run by a test as a user's desktop session starts it,
// with the user's own home, settings, runtime and temporary folders, and read from outside through
// the X tools (xdotool, xwininfo, xprop, import) and the client library's log files.

#include <signal.h>
#include <sys/types.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

#include "NDShellTestSupport.h"

inline constexpr int kNDProgramWaitMs = 60000;

// One user's folders; every program run of a test shares them.
class NDProgramFolders
{
public:
    NDProgramFolders()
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
    // The desktop settings file of the user.
    QString SettingsFile() const
    {
        return root_.path() + QStringLiteral("/config/Nabro/NabroDesktop3.conf");
    }
    // The user's own autostart entry, in XDG_CONFIG_HOME.
    QString AutostartEntry() const
    {
        return root_.path() + QStringLiteral("/config/autostart/NabroDesktop.desktop");
    }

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
class NDProgramRun
{
public:
    NDProgramRun(const NDProgramFolders& folders, const QString& program,
                 const QStringList& arguments, const QProcessEnvironment* environment = nullptr)
    {
        process_.setProcessEnvironment(environment ? *environment : folders.Environment());
        QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                         [this] { out_ += process_.readAllStandardOutput(); });
        QObject::connect(&process_, &QProcess::readyReadStandardError,
                         [this] { err_ += process_.readAllStandardError(); });
        process_.start(program, arguments);
    }

    ~NDProgramRun()
    {
        if (process_.state() != QProcess::NotRunning)
        {
            ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
            process_.waitForFinished(kNDProgramWaitMs);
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
    // For a failure's message: whether the process still runs, and everything it printed.
    std::string Describe()
    {
        QString text =
            process_.state() == QProcess::NotRunning
                ? QStringLiteral("ended (%1 %2)")
                      .arg(process_.exitStatus() == QProcess::NormalExit ? QStringLiteral("status")
                                                                         : QStringLiteral("signal"))
                      .arg(process_.exitCode())
                : QStringLiteral("running as %1").arg(Pid());
        text += QStringLiteral("\n--- standard output:\n") + OutLines().join('\n') +
                QStringLiteral("\n--- standard error:\n") + ErrLines().join('\n');
        return text.toStdString();
    }

    bool WaitForErrLines(const QString& line, int count)
    {
        return NDTestWaitUntil([&] { return ErrCount(line) >= count; }, kNDProgramWaitMs);
    }
    bool WaitForOutLine(const QString& line)
    {
        return NDTestWaitUntil([&] { return OutLines().contains(line); }, kNDProgramWaitMs);
    }
    bool WaitForEnd()
    {
        return NDTestWaitUntil([&] { return process_.state() == QProcess::NotRunning; },
                               kNDProgramWaitMs);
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

// The client library's log files of the user, one text.
inline QByteArray NDProgramLibraryLog(const NDProgramFolders& folders)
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

// Whether a first start's own sign-in attempt is over, as the program's log tells: with nothing
// remembered the attempt ends at once (the login window asks the user) or fails (a remembered
// sign-in the portal refused), the login window shows with the outcome, and the window's list
// of portals is refilled from the portal history asked for once it failed (the start asked for it
// once before). Until then the window is the attempt's: a sign-in typed into it races it. A later
// start of the same user reads its log from the offset its start found.
inline bool NDProgramStartSignInOver(const NDProgramFolders& folders, qsizetype from = 0)
{
    static const QByteArray failed = ", ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED)";
    static const QByteArray refilled = "Login cache refreshed from the portal history";
    const QByteArray log = NDProgramLibraryLog(folders).mid(from);
    const qsizetype failure = log.indexOf(failed);
    return failure >= 0 && log.count(refilled) >= 2 && log.indexOf(refilled, failure) > failure;
}

// A window of the program, found from outside as in a desktop session.
inline QString NDProgramX(const char* tool, const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromLatin1(tool), arguments);
    if (!process.waitForFinished(kNDProgramWaitMs) || process.exitCode() != 0)
        return QString();
    // Null only for a failure: a tool that prints nothing succeeded all the same.
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return output.isNull() ? QStringLiteral("") : output;
}

// The window's picture as the X server holds it.
inline QImage NDProgramCapture(const QString& window)
{
    QProcess process;
    process.start(QStringLiteral(ND_TEST_IMPORT),
                  {QStringLiteral("-window"), window, QStringLiteral("png:-")});
    if (!process.waitForFinished(kNDProgramWaitMs) || process.exitCode() != 0)
        return QImage();
    return QImage::fromData(process.readAllStandardOutput(), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
}

// The visible windows whose name matches the pattern (xdotool's search).
inline QStringList NDProgramVisibleWindows(const QString& pattern)
{
    return NDProgramX(ND_TEST_XDOTOOL, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), pattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline bool NDProgramMapped(const QString& windowDecimal)
{
    return NDProgramX(ND_TEST_XWININFO, {QStringLiteral("-id"), windowDecimal})
        .contains(QStringLiteral("Map State: IsViewable"));
}

// The tray icon's window: the program's window inside the tray host's panel; empty while there
// is none.
inline QString NDProgramTrayIconWindow()
{
    static const QRegularExpression program(
        QStringLiteral("^(\\s+)(0x[0-9a-f]+) .*\\(\"NabroDesktop\" \"NabroDesktop\"\\)"));
    static const QRegularExpression panel(
        QStringLiteral("^(\\s+)0x[0-9a-f]+ \"panel\": \\(\"panel\" \"trayer\"\\)"));
    // xwininfo gives up on the whole tree ("Can't query window tree.") when a window goes
    // between its parent's listing and its own, as a program's windows do when a call ends: a
    // failed read tells nothing about the tray, so it is read again.
    QString tree;
    for (int attempt = 0; attempt < 10 && tree.isNull(); ++attempt)
        tree = NDProgramX(ND_TEST_XWININFO, {QStringLiteral("-root"), QStringLiteral("-tree")});
    qsizetype panelIndent = -1;
    for (const QString& line : tree.split(QLatin1Char('\n')))
    {
        const qsizetype indent = line.size() - line.trimmed().size();
        if (panelIndent >= 0 && !line.trimmed().isEmpty() && indent <= panelIndent)
            panelIndent = -1;
        const QRegularExpressionMatch isPanel = panel.match(line);
        if (isPanel.hasMatch())
        {
            panelIndent = isPanel.captured(1).size();
            continue;
        }
        const QRegularExpressionMatch isProgram = program.match(line);
        if (panelIndent >= 0 && isProgram.hasMatch())
            return isProgram.captured(2);
    }
    return QString();
}
