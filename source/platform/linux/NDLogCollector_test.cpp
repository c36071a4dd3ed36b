// The diagnostics collector with scripts of the test's own at the script's place: the texts for
// the user (from the English catalogue) for a script that succeeds, fails, is killed or is
// missing, the folder the script ran in (written by the script itself), the delivery on the
// parent's thread while the GUI thread keeps serving its timers, and a second run of one object.

#include "linux/NDLogCollector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "NDTestPath.h"

namespace
{
// Stands where the configuration window stands: the collector's parent with its slot.
class DiagnosticsParent : public QObject
{
    Q_OBJECT

public slots:
    void OnDiagnosticsComplete(QString text)
    {
        texts << text;
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
    }

public:
    QStringList texts;
    bool onGuiThread = true;
};

class NDLogCollectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&english);
        ASSERT_TRUE(base.isValid());
        home = base.path() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home));
        script = base.path() + QStringLiteral("/nabro-profile.sh");
        cwdFile = base.path() + QStringLiteral("/cwd");
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("HOME", oldHome);
        QCoreApplication::removeTranslator(&english);
    }

    // A script that first writes the folder it runs in, then does the body.
    void WriteScript(const QString& body, bool executable = true)
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("#!/bin/sh\npwd -P > '%1'\n%2\n").arg(cwdFile, body).toUtf8());
        file.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        ASSERT_TRUE(QFile::setPermissions(script, permissions));
    }
    // Starts the collector and waits for its text.
    QString RunOnce(NDLogCollector& collector, DiagnosticsParent& parent)
    {
        const qsizetype before = parent.texts.size();
        collector.start();
        if (!QTest::qWaitFor([&] { return parent.texts.size() > before; }, 30000))
            return QStringLiteral("<no text>");
        EXPECT_TRUE(QTest::qWaitFor([&] { return collector.isFinished(); }, 20000));
        return parent.texts.last();
    }
    QString RanIn() const
    {
        QFile file(cwdFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed()
                                              : QString();
    }

    QTranslator english;
    QTemporaryDir base;
    QString home;
    QString script;
    QString cwdFile;
    QByteArray oldHome;
};

TEST_F(NDLogCollectorTest, CompletionNamesTheArchiveByTheStartTime)
{
    // Another child of the program that has already ended, with a status of its own: the
    // collector waits for its own child only.
    const pid_t other = ::fork();
    if (other == 0)
        ::_exit(7);
    ASSERT_GT(other, 0);

    WriteScript(QStringLiteral("sleep 2\nexit 0"));
    DiagnosticsParent parent;
    NDLogCollector collector(&parent, script);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    const QDateTime before = QDateTime::currentDateTime();
    const QString text = RunOnce(collector, parent);
    const QDateTime done = QDateTime::currentDateTime();
    const int ticksWhileRunning = ticks;

    const QRegularExpression completion(QStringLiteral(
        "^Diagnostics report \\((nabro-debug-(\\d{8}-\\d{6})\\.tar\\.gz)\\) has been generated and "
        "placed on your desktop$"));
    const QRegularExpressionMatch match = completion.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const QDateTime named =
        QDateTime::fromString(match.captured(2), QStringLiteral("yyyyMMdd-HHmmss"));
    ASSERT_TRUE(named.isValid());
    // The start, not the end: at least the script's two seconds before the text came.
    EXPECT_LE(before.addMSecs(-before.time().msec()), named);
    EXPECT_LE(named, done.addSecs(-2));
    EXPECT_EQ(NDLogCollector::ArchiveName(named), match.captured(1));
    EXPECT_TRUE(parent.onGuiThread);
    // The GUI thread was free while the script ran.
    EXPECT_GE(ticksWhileRunning, 10);

    // The other child is still there to be collected by its own parent.
    int status = 0;
    ASSERT_EQ(other, ::waitpid(other, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
}

TEST_F(NDLogCollectorTest, FailuresGiveTheErrorTextWithTheirCode)
{
    struct Case
    {
        const char* name;
        const char* body;  // null: no script at all
        bool executable;
        int code;
    };
    const Case cases[] = {
        {"exit 3", "exit 3", true, 3},
        {"missing script", nullptr, true, 255},
        {"not executable", "exit 0", false, 255},
        // The wait status holds no exit code for a killed script, only the signal.
        {"killed by SIGKILL", "kill -KILL $$\nexit 0", true, 128 + SIGKILL},
        {"killed by SIGTERM", "kill -TERM $$\nsleep 5\nexit 0", true, 128 + SIGTERM},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(script);
        if (c.body != nullptr)
            WriteScript(QString::fromLatin1(c.body), c.executable);
        DiagnosticsParent parent;
        NDLogCollector collector(&parent, script);
        EXPECT_EQ(
            QStringLiteral("Diagnostics report could not be generated (Error %1)").arg(c.code),
            RunOnce(collector, parent));
        EXPECT_EQ(1, parent.texts.size());
    }
}

TEST_F(NDLogCollectorTest, ScriptRunsOnTheDesktopOrInTheHomeFolder)
{
    WriteScript(QStringLiteral("exit 0"));
    DiagnosticsParent parent;
    NDLogCollector collector(&parent, script);
    RunOnce(collector, parent);
    EXPECT_EQ(QFileInfo(home).canonicalFilePath(), RanIn());

    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Desktop")));
    QFile::remove(cwdFile);
    // The same object again, now that the first run has finished.
    RunOnce(collector, parent);
    EXPECT_EQ(QFileInfo(home + QStringLiteral("/Desktop")).canonicalFilePath(), RanIn());
    ASSERT_EQ(2, parent.texts.size());
    EXPECT_TRUE(parent.texts[1].startsWith(QStringLiteral("Diagnostics report (nabro-debug-")))
        << parent.texts[1].toStdString();
}

TEST_F(NDLogCollectorTest, WithoutParentOnlyTheSignalCarriesTheText)
{
    NDLogCollector collector(nullptr, QStringLiteral("/nonexistent/nabro-profile.sh"));
    QStringList texts;
    QObject::connect(&collector, &NDLogCollector::SigDiagnosticsComplete, qApp,
                     [&](const QString& text) { texts << text; });
    collector.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts.isEmpty(); }, 30000));
    EXPECT_EQ(QStringList{QStringLiteral("Diagnostics report could not be generated (Error 255)")},
              texts);
    collector.wait();
}
}  // namespace

#include "NDLogCollector_test.moc"

// The program's own diagnostics script, where the program looks for it: the archive the text
// names is on the desktop (in the home folder without one) and holds the report's files.
TEST_F(NDLogCollectorTest, TheProgramsScriptWritesTheArchiveTheTextNames)
{
    const QRegularExpression completion(QStringLiteral(
        "^Diagnostics report \\((nabro-debug-\\d{8}-\\d{6}\\.tar\\.gz)\\) has been generated and "
        "placed on your desktop$"));
    for (const bool desktop : {true, false})
    {
        SCOPED_TRACE(desktop ? "desktop" : "home");
        const QString where = desktop ? home + QStringLiteral("/Desktop") : home;
        if (desktop)
            ASSERT_TRUE(QDir().mkpath(where));
        else
            ASSERT_TRUE(QDir(home + QStringLiteral("/Desktop")).removeRecursively());
        DiagnosticsParent parent;
        NDLogCollector collector(&parent);
        const QString text = RunOnce(collector, parent);
        const QRegularExpressionMatch match = completion.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const QString archive = where + QLatin1Char('/') + match.captured(1);
        ASSERT_TRUE(QFileInfo(archive).isFile()) << archive.toStdString();
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive});
        ASSERT_TRUE(tar.waitForFinished(60000));
        EXPECT_EQ(0, tar.exitCode());
        const QString listing = QString::fromLocal8Bit(tar.readAllStandardOutput());
        EXPECT_TRUE(listing.contains(QStringLiteral("nabro-debug/uname.txt")))
            << listing.toStdString();
        EXPECT_TRUE(listing.contains(QStringLiteral("nabro-debug/os-release.txt")));
        QFile::remove(archive);
    }
}

// The report carries the user's private files (the settings kept 0600 in the home): whatever the
// umask the program was started with, the archive and everything in it is the user's alone.
TEST_F(NDLogCollectorTest, TheArchiveIsTheUsersAloneWhateverTheUmask)
{
    const QString privateFolder = home + QStringLiteral("/.nabro/NabroDesktop");
    ASSERT_TRUE(QDir().mkpath(privateFolder));
    QFile secret(privateFolder + QStringLiteral("/config.xml"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("<settings/>");
    secret.close();
    ASSERT_TRUE(secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const QRegularExpression completion(
        QStringLiteral("\\((nabro-debug-\\d{8}-\\d{6}\\.tar\\.gz)\\)"));
    const mode_t before = ::umask(0);
    DiagnosticsParent parent;
    NDLogCollector collector(&parent);
    const QString text = RunOnce(collector, parent);
    ::umask(before);
    const QRegularExpressionMatch match = completion.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const QString archive = home + QLatin1Char('/') + match.captured(1);
    struct stat status
    {
    };
    ASSERT_EQ(0, ::stat(QFile::encodeName(archive).constData(), &status)) << archive.toStdString();
    EXPECT_EQ(0600u, status.st_mode & 07777u);
    // tar's own listing of the entries' modes: none readable by the group or others.
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tvzf"), archive});
    ASSERT_TRUE(tar.waitForFinished(60000));
    ASSERT_EQ(0, tar.exitCode());
    const QStringList entries = QString::fromLocal8Bit(tar.readAllStandardOutput())
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(entries.isEmpty());
    bool sawSecret = false;
    for (const QString& entry : entries)
    {
        EXPECT_TRUE(entry.startsWith(QStringLiteral("-rw-------")) ||
                    entry.startsWith(QStringLiteral("drwx------")))
            << entry.toStdString();
        sawSecret = sawSecret || entry.endsWith(QStringLiteral("/config.xml"));
    }
    EXPECT_TRUE(sawSecret);
    QFile::remove(archive);
}
