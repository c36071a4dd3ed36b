// The autostart entry in a temporary HOME against a temporary system entry: the user entry's
// content, checked again by desktop-file-validate, the folder's mode, and the cases without HOME
// or without a system entry, and the folder under XDG_CONFIG_HOME.

#include "NDRunAtStartupManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace
{
// Ends with a line feed, so Disable appends the key directly after it.
const QByteArray kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=NabroDesktop\n"
    "Exec=/opt/nabro/NabroDesktop/NabroDesktop\n";
// Has to match the line Disable writes byte for byte, since the tests compare whole files.
const QByteArray kKey = "X-GNOME-Autostart-enabled=false\n";

// A short write counts as failure too; Truncate drops earlier content, so a second case can reuse
// the path.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// A file that cannot be opened reads as empty, so comparing with a non-empty expected text also
// fails when the file is missing.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Points HOME at a temporary folder and unsets XDG_CONFIG_HOME, because the manager works out the
// user's folder from these variables on every call.
class NDRunAtStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        savedHome = qgetenv("HOME");
        // qgetenv gives an empty array both for an unset and for an empty variable; the flag keeps
        // the two apart for TearDown.
        hadHome = qEnvironmentVariableIsSet("HOME");
        home = folder.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        systemEntry = folder.filePath(QStringLiteral("NabroDesktop.desktop"));
        userEntry = home + QStringLiteral("/.config/autostart/NabroDesktop.desktop");
        // With .config already there, Disable has only the autostart folder left to make.
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config")));
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // temporary paths. Tests may therefore change both variables without putting them back.
    void TearDown() override
    {
        if (hadHome)
            qputenv("HOME", savedHome);
        else
            qunsetenv("HOME");
        if (hadConfig)
            qputenv("XDG_CONFIG_HOME", savedConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir folder;
    QByteArray savedHome;
    bool hadHome = false;
    QByteArray savedConfig;
    bool hadConfig = false;
    QString home;
    QString systemEntry;
    QString userEntry;
};
}  // namespace

TEST_F(NDRunAtStartup, DisableCopiesSystemEntryWithKeyAndEnableRemovesIt)
{
    const struct
    {
        QByteArray system;
        QByteArray user;
    } cases[] = {
        {kEntry, kEntry + kKey},
        // The last line without a line feed still stands on its own.
        {kEntry + "Comment=Last line", kEntry + "Comment=Last line\n" + kKey},
    };
    // Both rounds share the same paths; the second starts clean because Enable removed the user
    // entry at the end of the first.
    for (const auto& c : cases)
    {
        ASSERT_TRUE(WriteFile(systemEntry, c.system));
        NDRunAtStartupManager manager(systemEntry);
        EXPECT_TRUE(manager.IsEnabled());
        manager.Disable();
        EXPECT_FALSE(manager.IsEnabled());
        EXPECT_EQ(c.user, ReadFile(userEntry));
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {userEntry});
        ASSERT_TRUE(validate.waitForFinished(10000)) << "desktop-file-validate missing";
        EXPECT_EQ(0, validate.exitCode()) << validate.readAll().toStdString();
        // The message above reads the output only when its check fails, so after exit code 0 the
        // text is still here, and anything the validator printed fails the test.
        EXPECT_TRUE(validate.readAll().trimmed().isEmpty());
        // Rewritten from the system entry: still one key line.
        manager.Disable();
        EXPECT_EQ(c.user, ReadFile(userEntry));
        manager.Enable();
        EXPECT_TRUE(manager.IsEnabled());
        EXPECT_FALSE(QFile::exists(userEntry));
        // Enabling again with no entry is no error.
        manager.Enable();
        EXPECT_TRUE(manager.IsEnabled());
    }
}

TEST_F(NDRunAtStartup, FolderIsMadeWithGroupWriteAndMissingSystemEntryWritesNothing)
{
    const QString autostart = home + QStringLiteral("/.config/autostart");
    // Under this mask mkdir alone would turn 0775 into 0755 (0775 without 022), so the mode check
    // below holds only through Disable's chmod.
    const mode_t previous = umask(022);
    // Puts the mask back also when an ASSERT leaves the test early.
    auto restore = qScopeGuard([previous] { umask(previous); });
    NDRunAtStartupManager missing(folder.filePath(QStringLiteral("absent.desktop")));
    missing.Disable();
    // Disable makes the folder before it opens the system entry, then returns without creating the
    // user entry; so autostart stays on while the folder exists.
    EXPECT_TRUE(missing.IsEnabled());
    EXPECT_FALSE(QFile::exists(userEntry));
    struct stat info
    {
    };
    ASSERT_EQ(0, stat(QFile::encodeName(autostart).constData(), &info));
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(mode_t(0775), info.st_mode & 07777);
}

// The user's folder follows XDG_CONFIG_HOME (HOME/.config without it, or with a relative value);
// switching off makes the folders that are missing, switching on makes none, and the other
// place is never touched.
TEST_F(NDRunAtStartup, UserFolderFollowsConfigHomeAndIsMadeWhenMissing)
{
    ASSERT_TRUE(WriteFile(systemEntry, kEntry));
    // Two levels that are both missing at first, so Disable has to make the parent folders as well
    // as the last one.
    const QString configHome = folder.filePath(QStringLiteral("config/deeper"));
    const QString homeConfig = home + QStringLiteral("/.config");
    enum class Config
    {
        Unset,
        Absolute,
        Relative,
    };
    // Three settings, folders present or not, and switching off or on give twelve rounds.
    for (const Config config : {Config::Unset, Config::Absolute, Config::Relative})
        for (const bool present : {true, false})
            for (const bool off : {true, false})
            {
                SCOPED_TRACE(testing::Message() << "config " << int(config) << " present "
                                                << present << " off " << off);
                // Both places are removed before each round, so nothing left by the previous one
                // can satisfy or spoil the checks.
                QDir(homeConfig).removeRecursively();
                QDir(folder.filePath(QStringLiteral("config"))).removeRecursively();
                if (config == Config::Absolute)
                    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
                else if (config == Config::Relative)
                    qputenv("XDG_CONFIG_HOME", "relative/config");
                else
                    qunsetenv("XDG_CONFIG_HOME");
                // A relative value is ignored as if unset, so only the absolute one moves the
                // folder away from HOME.
                const QString used = config == Config::Absolute ? configHome : homeConfig;
                const QString other = config == Config::Absolute ? homeConfig : configHome;
                const QString entry = used + QStringLiteral("/autostart/NabroDesktop.desktop");
                if (present)
                {
                    ASSERT_TRUE(QDir().mkpath(used + QStringLiteral("/autostart")));
                    // On starts from off, off from on.
                    if (!off)
                    {
                        ASSERT_TRUE(WriteFile(entry, kEntry + kKey));
                    }
                }
                NDRunAtStartupManager manager(systemEntry);
                // Off at the start only when the folders are present and the round switches on, as
                // only then was an entry written above.
                EXPECT_EQ(off || !present, manager.IsEnabled());
                if (off)
                    manager.Disable();
                else
                    manager.Enable();
                EXPECT_EQ(!off, manager.IsEnabled());
                EXPECT_EQ(off, QFile::exists(entry));
                if (off)
                {
                    EXPECT_EQ(kEntry + kKey, ReadFile(entry));
                }
                // Enable only deletes the entry, so with nothing present and off false the folder
                // must still be missing.
                EXPECT_EQ(present || off, QFileInfo(used + QStringLiteral("/autostart")).isDir());
                EXPECT_FALSE(QFileInfo::exists(other));
                // A relative value taken as a path would land under HOME or under the working
                // directory; both are checked.
                EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/relative")));
                EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative/config")));
            }
}

TEST_F(NDRunAtStartup, WithoutHomeAlwaysEnabledAndNothingWritten)
{
    ASSERT_TRUE(WriteFile(systemEntry, kEntry));
    NDRunAtStartupManager manager(systemEntry);
    manager.Disable();
    // Without an entry on disk the checks below would prove nothing about it being left alone.
    ASSERT_TRUE(QFile::exists(userEntry));
    // SetUp has already unset XDG_CONFIG_HOME, so now no configuration folder can be found;
    // IsEnabled answers true although the entry still exists.
    qunsetenv("HOME");
    EXPECT_TRUE(manager.IsEnabled());
    manager.Enable();
    manager.Disable();
    // HOME has to be back before the last IsEnabled, which needs it to find the entry again and
    // answer false.
    qputenv("HOME", QFile::encodeName(home));
    // The entry made with HOME set is untouched.
    EXPECT_EQ(kEntry + kKey, ReadFile(userEntry));
    EXPECT_FALSE(manager.IsEnabled());
}
