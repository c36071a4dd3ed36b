// The controller's download of an offered update over the real client bridge and the real client
// library (an NDControllerUpdateHost process): the portal stand-in serves the installer and its
// detached signature, which the test makes with a key it gives the controller's private part.
// A verified installer reaches the updater at the end; one whose signature cannot be fetched is
// reported as not signed and never reaches it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "NDBridgeHostTestSupport.h"
#include "NDTestPath.h"
#include "PortalStandin.h"
#include "RuxTestPulseServer.h"

namespace
{
class NDControllerUpdateBridgeX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_TRUE(sound.Start());
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(temporary.isValid());
        ASSERT_TRUE(Run("openssl", {"genpkey", "-algorithm", "ED25519", "-out", Path("key.pem")}));
        ASSERT_TRUE(
            Run("openssl", {"pkey", "-in", Path("key.pem"), "-pubout", "-out", Path("key.pub")}));
        // The updater tells its arguments and keeps a copy of what it was given to install.
        ASSERT_TRUE(Write(Path("nabro-updater.sh"),
                          "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + Path("updater.args").toUtf8() +
                              "'\ncp \"$1\" '" + Path("updater.copy").toUtf8() + "'\n"));
        QFile::setPermissions(Path("nabro-updater.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Large enough for several shares of progress.
        installer = QByteArray(1024 * 1024, 'i');
        installer.prepend("#!/bin/sh\necho installer\nexit 0\n");
        ASSERT_TRUE(Write(Path("installer"), installer));
        ASSERT_TRUE(Run("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", Path("key.pem"), "-in",
                                    Path("installer"), "-out", Path("installer.sig")}));
        QFile signatureFile(Path("installer.sig"));
        ASSERT_TRUE(signatureFile.open(QIODevice::ReadOnly));
        signature = signatureFile.readAll();
        ASSERT_FALSE(signature.isEmpty());
    }

    static bool Run(const char* program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromLatin1(program), arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    static bool Write(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }
    QString Path(const char* name) const { return folder.filePath(QString::fromUtf8(name)); }

    // One run of the host with its own folders; its output lines.
    QStringList RunHost(const std::string& address)
    {
        const QString home = Path("home");
        for (const char* sub : {"", "/run", "/.config"})
        {
            QDir().mkpath(home + QString::fromLatin1(sub));
            QFile::setPermissions(home + QString::fromLatin1(sub),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        // Short: the library's download record holds at most 127 characters of the path.
        env.insert(QStringLiteral("TMPDIR"), temporary.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QString::fromStdString("unix:" + sound.Socket()));
        env.insert(QStringLiteral("ND_UPDATE_HOST_CATALOGUE"), NDTestPath(ND_TEST_ENGLISH_QM));
        QProcess host;
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(NDTestPath(ND_TEST_CONTROLLER_UPDATE_HOST),
                   {QString::number(NDBridgeHostFreePort()), Path("nabro-updater.sh"),
                    Path("key.pub"), QString::fromStdString(address), QStringLiteral("on")});
        // Generous: a sanitized host with the library takes tens of seconds on two busy cores.
        EXPECT_TRUE(host.waitForFinished(100000));
        if (host.state() != QProcess::NotRunning)
        {
            host.kill();
            host.waitForFinished(5000);
        }
        EXPECT_EQ(QProcess::NormalExit, host.exitStatus());
        EXPECT_EQ(0, host.exitCode());
        return QString::fromLocal8Bit(host.readAllStandardOutput()).split(QLatin1Char('\n'));
    }

    // The paths the stand-in was asked for, in order, among the given ones.
    std::vector<std::string> Fetched(const std::vector<std::string>& paths)
    {
        std::vector<std::string> fetched;
        for (const StandinRequest& request : standin.Requests())
            for (const std::string& path : paths)
                if (request.method == "GET" && request.path == path)
                    fetched.push_back(path);
        return fetched;
    }

    static QString Line(const QStringList& lines, const QString& start)
    {
        for (const QString& line : lines)
            if (line.startsWith(start))
                return line;
        return QString();
    }

    PortalStandin standin{RuxTestPath(PORTAL_STANDIN_DIR)};
    RuxTestPulseServer sound{
        std::vector<std::string>{"module-null-sink sink_name=nd_update_speaker"}};
    QTemporaryDir folder;
    QTemporaryDir temporary{QStringLiteral("/tmp/ndu-XXXXXX")};
    QByteArray installer;
    QByteArray signature;
    const std::string prefix = "/nd-update-" + std::to_string(getpid());
};

TEST_F(NDControllerUpdateBridgeX11, AVerifiedInstallerIsFetchedWithItsSignatureAndReachesTheUpdater)
{
    const std::string path = prefix + "/dl/setup.run";
    ASSERT_TRUE(standin.Script(path, {StandinAnswer().Body(installer.toStdString())}));
    ASSERT_TRUE(standin.Script(path + ".sig", {StandinAnswer().Body(signature.toStdString())}));
    const QStringList lines = RunHost(standin.Url("http", path));
    const QString said = lines.join(QLatin1Char('\n'));
    EXPECT_EQ(QStringLiteral("ended"), lines.value(lines.size() - 2)) << said.toStdString();
    EXPECT_TRUE(Line(lines, QStringLiteral("box ")).isEmpty()) << said.toStdString();
    // The installer first, then its signature.
    EXPECT_EQ((std::vector<std::string>{path, path + ".sig"}), Fetched({path, path + ".sig"}));

    // The updater was given the installer in the controller's private folder, under the name
    // made of the start's local time and the address's file name.
    QFile arguments(Path("updater.args"));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly)) << said.toStdString();
    const QByteArrayList given = arguments.readAll().split('\0');
    ASSERT_EQ(2, given.size());
    const QFileInfo stored(QString::fromLocal8Bit(given[0]));
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^[A-Z][a-z]{2}_[A-Z][a-z]{2}_[0-9]{1,2}_[0-9]{2}_[0-9]{2}_"
                                   "[0-9]{2}_[0-9]{4}_setup\\.run$"))
                    .match(stored.fileName())
                    .hasMatch())
        << stored.fileName().toStdString();
    EXPECT_EQ(temporary.path(), QFileInfo(stored.absolutePath()).absolutePath());
    EXPECT_NE(temporary.path(), stored.absolutePath());
    QFile copy(Path("updater.copy"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll() == installer);
    // The private folder went with the program.
    EXPECT_FALSE(QFileInfo::exists(stored.absolutePath()));
    EXPECT_TRUE(said.contains(QStringLiteral("Successfully installed from (") +
                              stored.absoluteFilePath() + QLatin1Char(')')))
        << said.toStdString();
    // The progress window moved forward only, the signature's download included.
    std::vector<int> moves;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("progress ")))
            moves.push_back(line.mid(9).toInt());
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(0, moves.front());
    EXPECT_TRUE(std::is_sorted(moves.begin(), moves.end())) << said.toStdString();
    EXPECT_LE(moves.back(), 100);
}

TEST_F(NDControllerUpdateBridgeX11, AnInstallerWithoutItsSignatureIsReportedAndNeverRun)
{
    const std::string path = prefix + "/dl/unsigned/setup.run";
    ASSERT_TRUE(standin.Script(path, {StandinAnswer().Body(installer.toStdString())}));
    ASSERT_TRUE(standin.Script(path + ".sig", {StandinAnswer().Status(404).Body("missing")}));
    const QStringList lines = RunHost(standin.Url("http", path));
    const QString said = lines.join(QLatin1Char('\n'));
    EXPECT_EQ(QStringLiteral("ended"), lines.value(lines.size() - 2)) << said.toStdString();
    EXPECT_EQ((std::vector<std::string>{path, path + ".sig"}), Fetched({path, path + ".sig"}));
    const QString box = Line(lines, QStringLiteral("box "));
    EXPECT_TRUE(box.startsWith(QStringLiteral("box Downloaded file (")) &&
                box.endsWith(QStringLiteral("_setup.run) is not signed")))
        << said.toStdString();
    // The user quit after the box: nothing reached the updater.
    EXPECT_FALSE(QFile::exists(Path("updater.args"))) << said.toStdString();
    EXPECT_FALSE(QFile::exists(Path("updater.copy")));
}
}  // namespace
