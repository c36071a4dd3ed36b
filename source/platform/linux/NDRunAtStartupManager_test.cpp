// The autostart entry in a temporary HOME against a temporary system entry: the user entry's
// content, checked again by desktop-file-validate, the folder's mode, and the cases without HOME
// or without a system entry.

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
const QByteArray kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=NabroDesktop\n"
    "Exec=/opt/nabro/NabroDesktop/NabroDesktop\n";
const QByteArray kKey = "X-GNOME-Autostart-enabled=false\n";

bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class NDRunAtStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        savedHome = qgetenv("HOME");
        hadHome = qEnvironmentVariableIsSet("HOME");
        home = folder.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        systemEntry = folder.filePath(QStringLiteral("NabroDesktop.desktop"));
        userEntry = home + QStringLiteral("/.config/autostart/NabroDesktop.desktop");
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config")));
    }
    void TearDown() override
    {
        if (hadHome)
            qputenv("HOME", savedHome);
        else
            qunsetenv("HOME");
    }

    QTemporaryDir folder;
    QByteArray savedHome;
    bool hadHome = false;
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
    const mode_t previous = umask(022);
    auto restore = qScopeGuard([previous] { umask(previous); });
    NDRunAtStartupManager missing(folder.filePath(QStringLiteral("absent.desktop")));
    missing.Disable();
    EXPECT_TRUE(missing.IsEnabled());
    EXPECT_FALSE(QFile::exists(userEntry));
    struct stat info
    {
    };
    ASSERT_EQ(0, stat(QFile::encodeName(autostart).constData(), &info));
    EXPECT_EQ(mode_t(0775), info.st_mode & 07777);

    // The parent folder is not made.
    ASSERT_TRUE(WriteFile(systemEntry, kEntry));
    QDir(home + QStringLiteral("/.config")).removeRecursively();
    NDRunAtStartupManager manager(systemEntry);
    manager.Disable();
    EXPECT_TRUE(manager.IsEnabled());
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.config")));
}

TEST_F(NDRunAtStartup, WithoutHomeAlwaysEnabledAndNothingWritten)
{
    ASSERT_TRUE(WriteFile(systemEntry, kEntry));
    NDRunAtStartupManager manager(systemEntry);
    manager.Disable();
    ASSERT_TRUE(QFile::exists(userEntry));
    qunsetenv("HOME");
    EXPECT_TRUE(manager.IsEnabled());
    manager.Enable();
    manager.Disable();
    qputenv("HOME", QFile::encodeName(home));
    // The entry made with HOME set is untouched.
    EXPECT_EQ(kEntry + kKey, ReadFile(userEntry));
    EXPECT_FALSE(manager.IsEnabled());
}
