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

#include "NDBridgeHostPeers.h"
#include "RuxTestPath.h"
#include "RuxTestPulseServer.h"

namespace
{
const QByteArray kNDHostSignInPassword = "pw1";
const QByteArray kNDHostSignInWrongPassword = "pw2";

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
        ASSERT_TRUE(NDHostScriptManager(manager));
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(NDHostTrustTestAuthority(home.path()));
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
        ASSERT_TRUE(NDHostScriptPortal(standin, prefix, "user1", "pw1", "u1-entity", "User One",
                                       manager.Port()));
    }

    bool BindOnNextConnection(NDBridgeHostProcess& host, size_t connectionsBefore,
                              const std::string& user, const std::string& displayName)
    {
        return NDHostBindOnNextConnection(manager, connectionsBefore, user, displayName,
                                          &nextCommand, [&host] { host.Drain(); }) >= 0;
    }

    QString Portal(const std::string& listener, const std::string& prefix) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2")
            .arg(standin.Port(listener))
            .arg(QString::fromStdString(prefix));
    }

    std::vector<std::string> Actions(const std::string& prefix)
    {
        return NDHostPortalActions(standin, prefix);
    }

    static size_t Count(const std::vector<std::string>& actions, const std::string& action)
    {
        return static_cast<size_t>(std::count(actions.begin(), actions.end(), action));
    }

    // A login request from the login window ("unverified": with the user's decision to sign in
    // despite the server), the manager's part when it signs in, and its answer line. The answer
    // carries the status the check names; the host's lines are told when it does not.
    QString Login(NDBridgeHostProcess& host, const QString& portal, const QByteArray& password,
                  const QString& status, bool signsIn, const QByteArray& decision = {})
    {
        const qsizetype from = host.lines.size();
        const size_t connections = manager.Connections();
        host.Command("login " + portal.toUtf8() + " user1 " + password +
                     (decision.isEmpty() ? QByteArray() : " " + decision));
        if (signsIn)
        {
            EXPECT_TRUE(BindOnNextConnection(host, connections, "user1", "User One"))
                << host.lines.join('\n').toStdString();
        }
        const QString answer = LoginAnswer(host, from);
        EXPECT_TRUE(answer.contains(status)) << answer.toStdString() << "\n"
                                             << host.lines.join('\n').toStdString();
        return answer;
    }

    static QString LoginAnswer(NDBridgeHostProcess& host, qsizetype from, int timeoutMs = 20000)
    {
        return NDHostAnswer(host, from, 1000, timeoutMs);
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

    void Keep(const NDBridgeHostProcess& host) { output += host.lines; }

    NDTestKeyring keyring;
    PortalStandin standin{RuxTestPath(PORTAL_STANDIN_DIR)};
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
        Login(host, portal, kNDHostSignInWrongPassword, QStringLiteral(" status=2 error=1 "),
              false);
        const QString answer =
            Login(host, portal, kNDHostSignInPassword, QStringLiteral(" status=1 "), true);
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
        EXPECT_TRUE(BindOnNextConnection(host, connectionsBefore, "user1", "User One"))
            << host.lines.join('\n').toStdString();
        const QString answer = LoginAnswer(host, 0, 20000);
        EXPECT_TRUE(answer.contains(QStringLiteral(" status=1 ")))
            << answer.toStdString() << "\n"
            << host.lines.join('\n').toStdString();
        const size_t connection = manager.Connections() - 1;

        // The sign-out, and the quit right after it: the keys are cleared all the same.
        host.Command("send 1001");
        EXPECT_TRUE(manager.WaitForClosedByOther(connection, 10000));
        EXPECT_EQ(host.Quit(), 0);
        Keep(host);
    }
    const QByteArray after = Settings();
    EXPECT_FALSE(after.contains("LastUser=user1")) << after.toStdString();
    EXPECT_FALSE(after.contains("LastPassword=\"v1:")) << after.toStdString();
}

// The login window's forgot-password link for the portal typed into its box: the portal is asked
// for its features without an account (the portal typed without a scheme, over HTTPS); with the
// HTML page among them the link opens the portal's "forgotpassword.html", with that feature off
// its classic page.
TEST_F(NDBridgeHostSignInKeyringX11, TheForgotPasswordLinkOpensThePortalsPage)
{
    const struct
    {
        const char* label;
        bool html;
        const char* page;
    } rows[] = {{"html", true, "/forgotpassword.html"}, {"classic", false, "/flex.html"}};
    const char* const services[][2] = {
        {"v1_1/NabroPortalUserService", "http://portal.nabro.example/user/v1_1"},
        {"NabroPortalUserService", "http://portal.nabro.example/user"},
        {"NabroPortalGuestService", "http://portal.nabro.example/guest"},
        {"NabroPortalGeneralService", "http://portal.nabro.example/general"},
    };
    NDBridgeHostProcess host(home.path(), NDBridgeHostFreePort());
    ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.label);
        const std::string prefix =
            std::string("/nd-host-forgot-") + row.label + "-" + std::to_string(getpid());
        ASSERT_TRUE(standin.Portal(prefix, "user1:pw1"));
        for (const auto& service : services)
            ASSERT_TRUE(standin.Script(
                prefix + "/services/" + service[0], "GetPortalFeaturesRequest",
                {StandinAnswer()
                     .Header("Content-Type", "text/xml;charset=UTF-8")
                     .Body(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                       "<soapenv:Envelope xmlns:soapenv=\"http://"
                                       "schemas.xmlsoap.org/soap/envelope/\" xmlns:ns=\"") +
                           service[1] + "\"><soapenv:Body><ns:GetPortalFeaturesResponse>" +
                           NDHostPortalFeature("EndpointPrivateChat", true) +
                           NDHostPortalFeature("HTMLChangePswd", row.html) +
                           "</ns:GetPortalFeaturesResponse></soapenv:Body></soapenv:Envelope>")}));
        // Typed as a user types it: without the scheme.
        const QString typed = QStringLiteral("127.0.0.1:%1%2")
                                  .arg(standin.Port("https"))
                                  .arg(QString::fromStdString(prefix));
        const QString portal = QStringLiteral("https://") + typed;
        const qsizetype from = host.lines.size();
        host.Command("portal " + typed.toUtf8());
        const QString answer = NDHostAnswer(host, from, 1074);
        ASSERT_FALSE(answer.isEmpty()) << host.lines.mid(from).join('\n').toStdString();
        EXPECT_TRUE(answer.contains(QStringLiteral(" kind=1 portal=") + portal + " "))
            << answer.toStdString();
        // The request went to the portal without the account.
        const auto requests = standin.Requests();
        size_t asked = 0;
        for (const StandinRequest& request : requests)
            if (request.path.rfind(prefix + "/", 0) == 0 &&
                NDHostSoapAction(request) == "GetPortalFeaturesRequest")
            {
                ++asked;
                EXPECT_FALSE(request.HasHeader("Authorization")) << request.path;
                EXPECT_EQ("https", request.listener);
            }
        EXPECT_EQ(1u, asked);

        host.Command("forgot");
        const QString link = host.WaitForLineFrom(from, QStringLiteral("link "));
        EXPECT_TRUE(link.startsWith(QStringLiteral("link enabled=1 text=<a href=\"") + portal +
                                    QLatin1String(row.page) + "\">"))
            << link.toStdString();
        EXPECT_EQ(QStringLiteral("opened ") + portal + QLatin1String(row.page),
                  host.WaitForLineFrom(from, QStringLiteral("opened ")));
    }
    EXPECT_EQ(host.Quit(), 0);
    Keep(host);
}

// A portal that refuses the token it is asked for right after the sign-in (401): the library signs
// out. The sign-in is answered as refused, once, and what the ended session still had under way
// (its portal status, the features that status asked for) signs nobody in.
TEST_F(NDBridgeHostSignInKeyringX11, ARefusedTokenAfterTheSignInSignsNobodyIn)
{
    const std::string prefix = "/nd-host-token-" + std::to_string(getpid());
    ScriptPortal(prefix);
    // A portal that hands out tokens, and refuses this one.
    for (const char* service :
         {"NabroPortalUserService", "v1_1/NabroPortalUserService", "NabroDesktopService"})
    {
        const std::string path = prefix + "/services/" + service;
        ASSERT_TRUE(
            standin.Script(path, "GetPortalVersionRequest",
                           {NDHostPortalMember("GetPortalVersionResponse",
                                               "<ns:portalVersion>2.4.0</ns:portalVersion>")}));
        ASSERT_TRUE(standin.Script(path, "GenerateAuthTokenRequest",
                                   {StandinAnswer().Status(401).Body("refused")}));
    }
    const QString portal = Portal("https", prefix);
    NDBridgeHostProcess host(home.path(), NDBridgeHostFreePort());
    ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
    const qsizetype from = host.lines.size();
    const size_t connections = manager.Connections();
    host.Command("login " + portal.toUtf8() + " user1 " + kNDHostSignInPassword);
    EXPECT_TRUE(BindOnNextConnection(host, connections, "user1", "User One"));
    const QString answer = LoginAnswer(host, from);
    EXPECT_TRUE(answer.contains(QStringLiteral(" status=2 error=1 ")))
        << answer.toStdString() << "\n"
        << host.lines.mid(from).join('\n').toStdString();
    EXPECT_EQ(Count(Actions(prefix), "GenerateAuthTokenRequest"), 1u);
    // What the ended session still had under way has been handled, whichever the library sent
    // first: a good status before the sign-out (its features result then finds no sign-in to
    // answer, be it the features or the library's refusal of a request the ended session made), a
    // failed one (nothing remembered to sign in with), or a status after the sign-out. The start's
    // own report that nobody is stored came before the sign-in and is none of these.
    const QStringList ends = {QStringLiteral("unset login request"),
                              QStringLiteral("SendFullLogin is simply ignored"),
                              QStringLiteral("after the sign-out ignored")};
    const QString signedOut = QStringLiteral("NABRO_CLIENT_OUT_SIGNED_OUT event intercepted.");
    const QString refusedFeatures =
        QStringLiteral("Portal sends error while getting portal features");
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            host.Drain();
            bool afterSignOut = false;
            for (qsizetype i = from; i < host.lines.size(); ++i)
            {
                afterSignOut = afterSignOut || host.lines[i].contains(signedOut);
                if (afterSignOut && host.lines[i].contains(refusedFeatures))
                    return true;
                for (const QString& end : ends)
                    if (host.lines[i].contains(end))
                        return true;
            }
            return false;
        },
        20000))
        << host.lines.mid(from).join('\n').toStdString();
    for (qsizetype i = from; i < host.lines.size(); ++i)
        EXPECT_FALSE(host.lines[i].startsWith(QStringLiteral("answer what=response type=1000 ")) &&
                     host.lines[i].contains(QStringLiteral(" status=1 ")))
            << host.lines[i].toStdString();
    EXPECT_EQ(host.Quit(), 0);
    Keep(host);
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
    Login(host, portal, kNDHostSignInPassword, QStringLiteral(" status=2 error=6 "), false);
    EXPECT_EQ(Count(Actions(prefix), "logIn"), 0u);
    Login(host, portal, kNDHostSignInPassword, QStringLiteral(" status=1 "), true, "unverified");
    EXPECT_GE(Count(Actions(prefix), "logIn"), 1u);
    EXPECT_EQ(host.Quit(), 0);
    Keep(host);
}
}  // namespace

// A manager that registers the endpoint and never sends BindUser: the login window gives up
// (its time-out, run through its own slot), the user signs in again from the window, and that
// sign-in starts anew at the portal and at the manager (the library refuses no login as still
// busy), and nobody is told the password was wrong.
TEST_F(NDBridgeHostSignInKeyringX11, ASignInTheWindowGaveUpOnLetsTheNextOneStart)
{
    const std::string prefix = "/nd-host-gaveup-" + std::to_string(getpid());
    ScriptPortal(prefix);
    const QString portal = Portal("https", prefix);
    NDBridgeHostProcess host(home.path(), NDBridgeHostFreePort());
    ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
    host.Command("portal " + portal.toUtf8());
    const size_t connectionsBefore = manager.Connections();
    host.Command("signin user1 " + kNDHostSignInPassword);
    // The endpoint joins and is registered; no BindUser follows.
    ASSERT_TRUE(NDBridgeHostPoll(
        [&]
        {
            host.Drain();
            return manager.Connections() > connectionsBefore;
        },
        60000))
        << host.lines.join('\n').toStdString();
    const size_t first = manager.Connections() - 1;
    ASSERT_TRUE(NDHostManagerReceived(manager, first, "<Join>", 30000, [&host] { host.Drain(); }));
    ASSERT_FALSE(host.WaitForLineFrom(0, QStringLiteral("event 0 400"), 30000).isEmpty())
        << host.lines.join('\n').toStdString();

    const qsizetype from = host.lines.size();
    host.Command("timeout");
    const size_t connectionsAtRetry = manager.Connections();
    host.Command("signin user1 " + kNDHostSignInPassword);
    EXPECT_TRUE(BindOnNextConnection(host, connectionsAtRetry, "user1", "User One"))
        << host.lines.mid(from).join('\n').toStdString();
    const QString answer = LoginAnswer(host, from, 30000);
    EXPECT_TRUE(answer.contains(QStringLiteral(" status=1 ")))
        << answer.toStdString() << "\n"
        << host.lines.join('\n').toStdString();
    EXPECT_EQ(Count(Actions(prefix), "logIn"), 2u);
    // The library was asked to cancel the first sign-in, and told of its end.
    const auto logged = [&host](const char* text)
    {
        return std::any_of(host.lines.begin(), host.lines.end(),
                           [text](const QString& line)
                           { return line.startsWith(QLatin1String(text)); });
    };
    EXPECT_TRUE(logged("log 3 ... Login... : Sign-in cancelled)"))
        << host.lines.join('\n').toStdString();
    EXPECT_TRUE(logged("log 3 ... Login... : The cancelled sign-in ended)"));
    for (const QString& line : host.lines)
    {
        EXPECT_FALSE(line.contains(QStringLiteral("Tried to log-in when loginState")))
            << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("answer what=response type=1000 ")) &&
                     line.contains(QStringLiteral(" error=1 ")))
            << line.toStdString();
    }
    EXPECT_EQ(host.Quit(), 0);
    Keep(host);
}
