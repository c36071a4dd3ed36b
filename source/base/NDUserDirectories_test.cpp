// The per-user data directory: created on the first call with its trailing slash, checked once per
// process, an unwritable one reported once to the debug output (as root through another user), the
// path without HOME, and the customization folder's name. The checks run in NDShellProbe, a
// process of its own each, because the check state lives as long as the process.

#include "NDUserDirectories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "NDShellTestSupport.h"

namespace
{
QString Home(const QTemporaryDir& home)
{
    return QStringLiteral("HOME=") + home.path();
}

mode_t Mode(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 01000;
}

// The usual umask for the probes, which inherit it; the old one back at the end of the test.
class UsualUmask
{
public:
    UsualUmask() : old_(::umask(022)) {}
    ~UsualUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(NDUserDirectories, TheFirstCallCreatesTheDirectoryAndLaterCallsDoNotCheckAgain)
{
    const UsualUmask umask;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString expected = home.path() + QStringLiteral("/.nabro/NabroDesktop/");

    const QStringList created = NDTestRunProbe({QStringLiteral("data-dir")}, {{Home(home)}, {}});
    EXPECT_EQ((QStringList{QStringLiteral("path=") + expected, QStringLiteral("path=") + expected}),
              created);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(0700u, Mode(expected));

    // Removed after the first call of a new process, it is not made again by the second.
    ASSERT_TRUE(QDir(home.path() + QStringLiteral("/.nabro")).removeRecursively());
    const QStringList removed =
        NDTestRunProbe({QStringLiteral("data-dir"), QStringLiteral("remove")}, {{Home(home)}, {}});
    EXPECT_EQ((QStringList{QStringLiteral("path=") + expected, QStringLiteral("path=") + expected,
                           QStringLiteral("exists=0")}),
              removed);
}

// Only its user looks into the data directory: one made by an earlier version with the usual
// umask loses the others' permissions, one its user made read-only stays read-only.
TEST(NDUserDirectories, TheDirectoryIsTheUsersAlone)
{
    const UsualUmask umask;
    struct Row
    {
        mode_t before;
        mode_t after;
    };
    for (const Row& row : {Row{0755, 0700}, Row{0777, 0700}, Row{0700, 0700}, Row{0555, 0500}})
    {
        SCOPED_TRACE(row.before);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString expected = home.path() + QStringLiteral("/.nabro/NabroDesktop/");
        ASSERT_TRUE(QDir().mkpath(expected));
        ASSERT_EQ(0, ::chmod(QFile::encodeName(expected).constData(), row.before));
        NDTestRunProbe({QStringLiteral("data-dir")}, {{Home(home)}, {}});
        EXPECT_EQ(row.after, Mode(expected));
        ASSERT_EQ(0, ::chmod(QFile::encodeName(expected).constData(), 0700));
    }
}

// An existing data directory that its user may not write to.
void MakeReadOnlyDataDirectory(const QTemporaryDir& home)
{
    const QString nabro = home.path() + QStringLiteral("/.nabro");
    ASSERT_TRUE(QDir().mkpath(nabro + QStringLiteral("/NabroDesktop")));
    const auto readable = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                          QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The other user must reach it: the temporary folder itself is the owner's only.
    ASSERT_TRUE(QFile::setPermissions(home.path(), readable | QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(nabro, readable | QFileDevice::WriteOwner));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(nabro + QStringLiteral("/NabroDesktop")), 0555));
}

void ExpectReportedOnce(const QStringList& lines, const QString& expected)
{
    EXPECT_EQ(
        (QStringList{QStringLiteral("debug= Alternate log location not supported=") + expected,
                     QStringLiteral("path=") + expected, QStringLiteral("path=") + expected}),
        lines);
}

TEST(NDUserDirectories, AnUnwritableDirectoryIsReportedOnceAndStillReturned)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    MakeReadOnlyDataDirectory(home);
    const QString expected = home.path() + QStringLiteral("/.nabro/NabroDesktop/");
    if (::access(QFile::encodeName(expected).constData(), W_OK) == 0)
        GTEST_SKIP() << "the mode does not hold this user back (root); the next test runs it as "
                        "another user";
    ExpectReportedOnce(NDTestRunProbe({QStringLiteral("data-dir")}, {{Home(home)}, {}}), expected);
}

TEST(NDUserDirectories, AnUnwritableDirectoryIsReportedOnceForAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the probe as another user";
    // Below /tmp: the suite's own folders are the owner's only.
    QTemporaryDir home(QStringLiteral("/tmp/NDUserDirectories-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    MakeReadOnlyDataDirectory(home);
    const QString expected = home.path() + QStringLiteral("/.nabro/NabroDesktop/");
    NDTestProbeOptions options{{Home(home)}, {}};
    options.asNobody = true;
    ExpectReportedOnce(NDTestRunProbe({QStringLiteral("data-dir")}, options), expected);

    // Eight first calls at once: one check, one report, the same answer everywhere.
    EXPECT_EQ(
        (QStringList{QStringLiteral("debug= Alternate log location not supported=") + expected,
                     QStringLiteral("paths=8")}),
        NDTestRunProbe({QStringLiteral("data-dir"), QStringLiteral("threads")}, options));
}

TEST(NDUserDirectories, PathWithoutHomeAndTheResourcesSuffix)
{
    const QByteArray home = qgetenv("HOME");
    qunsetenv("HOME");
    const QString withoutHome = NDUserDirectories::DataDirectoryPath();
    qputenv("HOME", home);
    EXPECT_EQ(QStringLiteral("/.nabro/NabroDesktop/"), withoutHome);
    EXPECT_EQ(QString::fromLocal8Bit(home) + QStringLiteral("/.nabro/NabroDesktop/"),
              NDUserDirectories::DataDirectoryPath());

    // The suffix needs no directory: a HOME that does not exist stays so.
    QTemporaryDir base;
    const QString missing = base.path() + QStringLiteral("/missing");
    qputenv("HOME", QFile::encodeName(missing));
    const auto suffix = NDUserDirectories::GetResourcesDirectorySuffix();
    qputenv("HOME", home);
    ASSERT_FALSE(suffix.isNull());
    EXPECT_EQ(QStringLiteral("/.nabro/NabroDesktop/Resources"), *suffix);
    EXPECT_FALSE(QFileInfo::exists(missing));
}
}  // namespace
