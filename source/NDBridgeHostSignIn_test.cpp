// Signing in through the client bridge over the real client library: NDBridgeHost processes
// whose library talks HTTPS to the portal stand-in (the conference-server test authority in the
// library's certificate store) and EMCP to the scripted manager, with a keyring daemon of the
// test's own as the desktop's secret store and a sound server of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "NDBridgeHostTestSupport.h"
#include "PortalStandin.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxTestPulseServer.h"

namespace
{
// The EMCP version the endpoint speaks with the manager of a 2.3 portal (one that hands out no
// tokens, so the sign-in is remembered with its password); the manager's answers carry it.
const char kNDHostSignInEmcpVersion[] = "1.6.2";
const QByteArray kNDHostSignInPassword = "pw1";
const QByteArray kNDHostSignInWrongPassword = "pw2";

std::string NDHostSignInAck(const std::string& content)
{
    return std::string(
               "<RuxCsEmcpParser:EmcpMessage "
               "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/"
               "RuxCsEmcpParser.xsd\"><Version>") +
           kNDHostSignInEmcpVersion +
           "</Version><SenderId>nm-1</SenderId><MessageId>{MessageId}</MessageId>"
           "<Acknowledgement>" +
           content + "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}

// A command of the manager (EMCP), with a message id of its own.
std::string NDHostSignInCommand(const std::string& content, uint32_t messageId)
{
    return std::string(
               "<RuxCsEmcpParser:EmcpMessage "
               "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/"
               "RuxCsEmcpParser.xsd\"><Version>") +
           kNDHostSignInEmcpVersion + "</Version><SenderId>nm-1</SenderId><MessageId>" +
           std::to_string(messageId) + "</MessageId><Command>" + content +
           "</Command></RuxCsEmcpParser:EmcpMessage>";
}

// The manager's BindUser (NCAP, carried in an application message): the portal has linked the
// endpoint to the user.
std::string NDHostSignInBindUser(const std::string& user, const std::string& displayName)
{
    const std::string ncap =
        "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Request>"
        "<RequestID>7</RequestID><BindUser><Username>" +
        user + "</Username><Challenge>4f2a9c17</Challenge><UserProfile><DisplayName>" +
        displayName + "</DisplayName></UserProfile></BindUser></Request></NCAP20:Root>";
    return "<AppMsg><AppMsg>" + PortalBase64Encode(ncap) + "</AppMsg></AppMsg>";
}

StandinAnswer NDHostSignInMember(const std::string& name, const std::string& inner)
{
    return StandinAnswer()
        .Header("Content-Type", "text/xml;charset=UTF-8")
        .Body(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:ns=\"http://portal.nabro.example/user\"><soapenv:Body><ns:" +
            name + ">" + inner + "</ns:" + name + "></soapenv:Body></soapenv:Envelope>");
}

std::string NDHostSignInFeature(const std::string& name, bool enabled)
{
    return "<ns:PortalFeature><ns:feature>" + name + "</ns:feature><ns:enable>" +
           (enabled ? "true" : "false") + "</ns:enable></ns:PortalFeature>";
}

QByteArray NDHostSignInFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class NDBridgeHostSignInKeyringX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(keyring.Start(&why)) << why.toStdString();
        ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_TRUE(sound.Start());
        ASSERT_TRUE(manager.Ready());
        for (const char* kind : {"ConnCheck", "Heartbeat", "EndpointChanged", "AppEvent", "Exit"})
            ASSERT_TRUE(manager.Answer(kind, NDHostSignInAck("<" + std::string(kind) + "/>")));
        ASSERT_TRUE(manager.Answer(
            "Join", NDHostSignInAck("<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
                                    "<ParticipantId>P-77</ParticipantId></Join>")));
        ASSERT_TRUE(home.isValid());
        if (qEnvironmentVariableIsSet("ND_DEBUG_DUMP"))
            home.setAutoRemove(false), fprintf(stderr, "HOME %s\n", qPrintable(home.path()));
        // The library's certificate store is the file of that name in its data folder.
        const QString data = home.path() + QStringLiteral("/.nabro/NabroDesktop");
        ASSERT_TRUE(QDir().mkpath(data));
        QFile::remove(data + QStringLiteral("/ca-certificates.crt"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ND_TEST_PKI_DIR "/ca.pem"),
                                data + QStringLiteral("/ca-certificates.crt")));
    }

    void TearDown() override
    {
        // No secret in the clear: not in the settings, the library's files, the logs or the
        // hosts' output.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
        {
            const QString path = files.next();
            const QByteArray bytes = NDHostSignInFileBytes(path);
            for (const QByteArray& secret : {kNDHostSignInPassword, kNDHostSignInWrongPassword})
                EXPECT_FALSE(bytes.contains("=" + secret) || bytes.contains(" " + secret + " ") ||
                             bytes.contains(">" + secret + "<") ||
                             bytes.contains("\"" + secret + "\""))
                    << path.toStdString() << " holds a password";
        }
        for (const QString& line : output)
            for (const QByteArray& secret : {kNDHostSignInPassword, kNDHostSignInWrongPassword})
                EXPECT_FALSE(line.toUtf8().split(' ').contains(secret) ||
                             line.contains(QStringLiteral("=") + QString::fromUtf8(secret)))
                    << line.toStdString();
    }

    // A portal under a prefix of this test on the stand-in, with the account user1/pw1.
    void ScriptPortal(const std::string& prefix)
    {
        ASSERT_TRUE(standin.Portal(prefix, "user1:pw1"));
        const std::string entity =
            "<ns:Entity><entityID>u1-entity</entityID><EntityType>Member</EntityType>"
            "<displayName>User One</displayName><extension>4711</extension>"
            "<description></description></ns:Entity>";
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
        {
            const std::string path = prefix + "/services/" + service;
            ASSERT_TRUE(
                standin.Script(path, "GetPortalVersionRequest",
                               {NDHostSignInMember("GetPortalVersionResponse",
                                                   "<ns:portalVersion>2.3.0</ns:portalVersion>")}));
            ASSERT_TRUE(standin.Script(
                path, "logIn",
                {NDHostSignInMember("LogInResponse",
                                    "<ns:pak>pak-user1</ns:pak><ns:nmaddress>nm-1@127.0.0.1:" +
                                        std::to_string(manager.Port()) +
                                        "</ns:nmaddress><ns:loctag>loc-1</ns:loctag>")}));
            ASSERT_TRUE(standin.Script(
                path, "GetPortalFeaturesRequest",
                {NDHostSignInMember("GetPortalFeaturesResponse",
                                    NDHostSignInFeature("LoginBanner", true) +
                                        NDHostSignInFeature("WelcomeBanner", true) +
                                        NDHostSignInFeature("EndpointPrivateChat", true))}));
            ASSERT_TRUE(
                standin.Script(path, "GetUserNameRequest",
                               {NDHostSignInMember("GetUserNameResponse",
                                                   "<ns:realUserName>user1</ns:realUserName>")}));
            ASSERT_TRUE(standin.Script(path, "linkEndpoint",
                                       {NDHostSignInMember("LinkEndpointResponse", entity)}));
        }
        // A portal of this version hands out no tokens: the sign-in goes on with the password.
        for (const char* service :
             {"NabroPortalUserService", "v1_1/NabroPortalUserService", "NabroDesktopService"})
            ASSERT_TRUE(standin.Script(prefix + "/services/" + service, "GenerateAuthTokenRequest",
                                       {StandinAnswer().Status(500).Body("no tokens here")}));
    }

    // Plays the manager's side of a sign-in on its next connection: once the endpoint has joined,
    // updates are started and the user is bound. False when the endpoint never joined.
    bool BindOnNextConnection(size_t connectionsBefore, const std::string& user,
                              const std::string& displayName)
    {
        if (!manager.WaitForConnections(connectionsBefore + 1, 20000))
            return false;
        const size_t connection = manager.Connections() - 1;
        if (!NDBridgeHostPoll(
                [&]
                {
                    for (const std::string& document : manager.Received(connection))
                        if (document.find("<Join>") != std::string::npos)
                            return true;
                    return false;
                },
                10000))
            return false;
        return manager.Send(connection, NDHostSignInCommand("<StartUpdates/>", nextCommand++)) &&
               manager.Send(connection, NDHostSignInCommand(NDHostSignInBindUser(user, displayName),
                                                            nextCommand++));
    }

    QString Portal(const std::string& listener, const std::string& prefix) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2")
            .arg(standin.Port(listener))
            .arg(QString::fromStdString(prefix));
    }

    // The actions (SOAPAction, unquoted) the stand-in received under the prefix, in order.
    std::vector<std::string> Actions(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const StandinRequest& request : standin.Requests())
            if (request.path.rfind(prefix + "/", 0) == 0)
            {
                std::string action = request.Header("SOAPAction");
                if (action.size() >= 2 && action.front() == '"')
                    action = action.substr(1, action.size() - 2);
                out.push_back(action);
            }
        return out;
    }

    static size_t Count(const std::vector<std::string>& actions, const std::string& action)
    {
        return static_cast<size_t>(std::count(actions.begin(), actions.end(), action));
    }

    // The first login answer line after index `from` that is not the bridge's own "nothing
    // remembered" answer (error 15) of the library's credential report.
    static QString LoginAnswer(NDBridgeHostProcess& host, qsizetype from, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;)
        {
            const QString line = host.WaitForLineFrom(
                from, QStringLiteral("answer what=response type=1000 "),
                static_cast<int>(std::max<qint64>(0, timeoutMs - clock.elapsed())));
            if (line.isEmpty() || !line.contains(QStringLiteral(" error=15 ")))
                return line;
            from = host.lines.indexOf(line) + 1;
        }
    }

    // The desktop settings file the host wrote under its XDG_CONFIG_HOME.
    QByteArray Settings() const
    {
        QDirIterator files(home.path() + QStringLiteral("/.config"), {QStringLiteral("*.conf")},
                           QDir::Files, QDirIterator::Subdirectories);
        QByteArray all;
        while (files.hasNext()) all += NDHostSignInFileBytes(files.next());
        return all;
    }

    void Keep(const NDBridgeHostProcess& host)
    {
        output += host.lines;
        if (qEnvironmentVariableIsSet("ND_DEBUG_DUMP"))
        {
            QFile f(QStringLiteral("/tmp/b165-host-%1.log").arg(++dumps));
            f.open(QIODevice::WriteOnly);
            f.write(host.lines.join('\n').toUtf8());
        }
    }
    int dumps = 0;

    NDTestKeyring keyring;
    PortalStandin standin{PORTAL_STANDIN_DIR};
    RuxTestPulseServer sound{
        std::vector<std::string>{"module-null-sink sink_name=nd_signin_speaker",
                                 "module-null-source source_name=nd_signin_mic"}};
    RuxCsEmcpScriptedManager manager;
    QTemporaryDir home;
    QStringList output;
    uint32_t nextCommand = 700;
};

// A wrong password, then the right one; the remembered keys at the next start; the sign-out.
TEST_F(NDBridgeHostSignInKeyringX11, SignsInRemembersSignsInAgainAndSignsOut)
{
    const std::string prefix = "/nd-host-signin-" + std::to_string(getpid());
    ScriptPortal(prefix);
    const QString portal = Portal("https", prefix);
    {
        NDBridgeHostProcess host(home.path(), NDBridgeHostFreePort());
        ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
        qsizetype from = host.lines.size();
        host.Command("login " + portal.toUtf8() + " user1 " + kNDHostSignInWrongPassword);
        QString answer = LoginAnswer(host, from);
        EXPECT_TRUE(answer.contains(QStringLiteral(" status=2 error=1 ")))
            << answer.toStdString() << "\n"
            << host.lines.join('\n').toStdString();

        from = host.lines.size();
        size_t connections = manager.Connections();
        host.Command("login " + portal.toUtf8() + " user1 " + kNDHostSignInPassword);
        EXPECT_TRUE(BindOnNextConnection(connections, "user1", "User One"))
            << host.lines.join('\n').toStdString();
        answer = LoginAnswer(host, from);
        EXPECT_TRUE(answer.contains(QStringLiteral(" status=1 ")))
            << answer.toStdString() << "\n"
            << host.lines.join('\n').toStdString();
        EXPECT_TRUE(answer.contains(QStringLiteral(" display=User One "))) << answer.toStdString();
        EXPECT_TRUE(answer.contains(QStringLiteral(" kind=3 "))) << answer.toStdString();
        // One answer for the one request.
        EXPECT_EQ(LoginAnswer(host, host.lines.indexOf(answer) + 1, 500), QString());

        const auto actions = Actions(prefix);
        // The wrong password went no further than the version request (401).
        EXPECT_EQ(Count(actions, "logIn"), 1u);
        EXPECT_GE(Count(actions, "GetPortalFeaturesRequest"), 1u);
        EXPECT_EQ(Count(actions, "getLoginAndWelcomeBannerRequest"), 1u);
        // The manager registered the endpoint (BindOnNextConnection saw its Join) and had its
        // BindUser answered.
        EXPECT_TRUE(NDBridgeHostPoll(
            [&]
            {
                for (const std::string& document : manager.Received(manager.Connections() - 1))
                    if (document.find("<AppEvent>") != std::string::npos)
                        return true;
                return false;
            },
            5000));
        EXPECT_EQ(host.Quit(), 0);
        Keep(host);
    }
    const QByteArray settings = Settings();
    EXPECT_TRUE(settings.contains("LastUser=user1")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("LastPassword=\"v1:")) << settings.toStdString();
    EXPECT_EQ(NDTestKeyring::RememberedItems(), 1);

    // The next start knows nothing of the account in the library's own files: the library
    // reports no credential and the bridge signs in with what it remembered.
    ASSERT_TRUE(QFile::remove(home.path() + QStringLiteral("/.nabro/NabroDesktop/config.xml")));
    const size_t connectionsBefore = manager.Connections();
    {
        NDBridgeHostProcess host(home.path(), NDBridgeHostFreePort());
        ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
        EXPECT_TRUE(BindOnNextConnection(connectionsBefore, "user1", "User One"))
            << host.lines.join('\n').toStdString();
        const QString answer = LoginAnswer(host, 0, 20000);
        EXPECT_TRUE(answer.contains(QStringLiteral(" status=1 ")))
            << answer.toStdString() << "\n"
            << host.lines.join('\n').toStdString();
        const size_t connection = manager.Connections() - 1;

        host.Command("send 1001");
        EXPECT_TRUE(manager.WaitForClosedByOther(connection, 10000));
        EXPECT_EQ(host.Quit(), 0);
        Keep(host);
    }
    const QByteArray after = Settings();
    EXPECT_FALSE(after.contains("LastUser=user1")) << after.toStdString();
    EXPECT_FALSE(after.contains("LastPassword=\"v1:")) << after.toStdString();
}

// A certificate from an authority the library does not trust refuses the sign-in with error 6;
// after the user's decision to sign in anyway, the host signs in.
TEST_F(NDBridgeHostSignInKeyringX11, AnUnverifiedServerOnlyWithTheUsersDecision)
{
    const std::string prefix = "/nd-host-unverified-" + std::to_string(getpid());
    ScriptPortal(prefix);
    const QString portal = Portal("https-unknown", prefix);
    NDBridgeHostProcess host(home.path(), NDBridgeHostFreePort());
    ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
    qsizetype from = host.lines.size();
    host.Command("login " + portal.toUtf8() + " user1 " + kNDHostSignInPassword);
    QString answer = LoginAnswer(host, from);
    EXPECT_TRUE(answer.contains(QStringLiteral(" status=2 error=6 ")))
        << answer.toStdString() << "\n"
        << host.lines.join('\n').toStdString();
    EXPECT_EQ(Count(Actions(prefix), "logIn"), 0u);

    from = host.lines.size();
    const size_t connections = manager.Connections();
    host.Command("login " + portal.toUtf8() + " user1 " + kNDHostSignInPassword + " unverified");
    EXPECT_TRUE(BindOnNextConnection(connections, "user1", "User One"))
        << host.lines.join('\n').toStdString();
    answer = LoginAnswer(host, from);
    EXPECT_TRUE(answer.contains(QStringLiteral(" status=1 ")))
        << answer.toStdString() << "\n"
        << host.lines.join('\n').toStdString();
    EXPECT_GE(Count(Actions(prefix), "logIn"), 1u);
    EXPECT_EQ(host.Quit(), 0);
    Keep(host);
}
}  // namespace
