// Joining a room link as a guest through the client bridge over the real client library, in an
// NDBridgeHost of its own (the guest road stops the manager connection, so no signed-in host can
// serve): the portal stand-in's guest service signs the guest in, the scripted manager binds it,
// and the conference stand-in takes the call. The web-proxy credentials typed into the bridge
// carry the road through squid with Basic authentication (squid's log names the user).

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppLogicTestConference.h"
#include "NDBridgeHostPeers.h"
#include "NDNabroClientPlugIn.h"
#include "RuxTestPath.h"
#include "RuxTestPulseServer.h"

namespace
{
// The port of a web-proxy peer of the fixture ("squid-basic"), 0 when it wrote none.
int NDGuestProxyPort(const std::string& name)
{
    std::ifstream ports(RuxTestPath(PORTAL_WEB_PROXY_PEERS_DIR) + "/ports");
    std::string line;
    while (std::getline(ports, line))
        if (line.rfind(name + "=", 0) == 0)
            return std::stoi(line.substr(name.size() + 1));
    return 0;
}

// squid's access-log lines of the tunnels it opened to the destination for the user (squid
// writes a tunnel's line when the tunnel closes; its 407 challenges carry no user).
std::vector<std::string> NDGuestTunnels(const std::string& destination, const std::string& user)
{
    std::ifstream log(RuxTestPath(PORTAL_WEB_PROXY_PEERS_DIR) + "/squid-basic/access.log");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(log, line))
        if (line.find(" TCP_TUNNEL/200 ") != std::string::npos &&
            line.find(" CONNECT " + destination + " " + user + " ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

class NDBridgeHostRoomsGuestX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_NE(squid, 0) << "the web-proxy peers fixture did not run";
        ASSERT_TRUE(conference.Ready());
        ASSERT_TRUE(sound.Start());
        ASSERT_TRUE(NDHostScriptManager(manager));
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(NDHostTrustTestAuthority(home.path()));
        // A 2.3 portal without accounts: its guest service signs guests in, names the manager and
        // joins them (the stand-in's own answers).
        ASSERT_TRUE(standin.Portal(
            prefix, "",
            "\"version\":\"2.3.0\",\"manager\":\"nm-1@127.0.0.1:" + std::to_string(manager.Port()) +
                "\",\"pak\":\"pak-guest-5\""));
        QProcessEnvironment env;
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QString::fromStdString("unix:" + sound.Socket()));
        host = std::make_unique<NDBridgeHostProcess>(home.path(),
                                                     QString::number(NDBridgeHostFreePort()), env);
        ASSERT_TRUE(host->Connect()) << Lines();
        // A save before the library has started would be refused.
        ASSERT_FALSE(
            host->WaitForLine(QStringLiteral("log 3 Successfully initialized NabroClient"), 30000)
                .isEmpty())
            << Lines();
    }

    void TearDown() override
    {
        if (host && host->process.state() != QProcess::NotRunning)
        {
            EXPECT_EQ(host->Quit(), 0) << Lines();
        }
    }

    std::string Lines() const { return host ? host->lines.join('\n').toStdString() : ""; }

    QString Ask(const QByteArray& command, int type)
    {
        host->Drain();
        const qsizetype from = host->lines.size();
        host->Command(command);
        return NDHostAnswer(*host, from, type, 30000);
    }

    std::vector<std::string> Bodies(const std::string& action)
    {
        return NDHostPortalBodies(standin, prefix, action);
    }

    // The guest join of the key, the guest's bind on the manager's next connection and the
    // guest service's join request; false (with a failure) when the road stopped before it.
    bool JoinAsGuest(const QByteArray& key, const QByteArray& name, const QByteArray& pin)
    {
        const size_t joinsBefore = Bodies("joinConferenceGuest").size();
        const size_t connectionsBefore = manager.Connections();
        host->Command("guest " + portal.toUtf8() + " " + key + " " + name +
                      (pin.isEmpty() ? QByteArray() : " " + pin));
        connection =
            NDHostBindOnNextConnection(manager, connectionsBefore, "Guest 17", name.toStdString(),
                                       &nextCommand, [this] { host->Drain(); });
        EXPECT_GE(connection, 0) << Lines();
        const bool joined =
            connection >= 0 && NDBridgeHostPoll(
                                   [&]
                                   {
                                       host->Drain();
                                       return Bodies("joinConferenceGuest").size() > joinsBefore;
                                   },
                                   30000);
        EXPECT_TRUE(joined) << Lines();
        return joined;
    }

    const std::string prefix = "/nd-guest-" + std::to_string(getpid());
    PortalStandin standin{RuxTestPath(PORTAL_STANDIN_DIR)};
    const QString portal = QString::fromStdString(standin.Url("https", prefix));
    const int squid = NDGuestProxyPort("squid-basic");
    AppLogicTestConference conference;
    RuxTestPulseServer sound{
        std::vector<std::string>{"module-null-sink sink_name=nd_guest_speaker",
                                 "module-null-source source_name=nd_guest_mic"}};
    RuxCsEmcpScriptedManager manager;
    QTemporaryDir home;
    std::unique_ptr<NDBridgeHostProcess> host;
    long connection = -1;
    uint32_t nextCommand = 900;
};

// The proxy typed as the configuration window saves it and the credentials set through the
// web-proxy dialog (read back with the password as the marker only); a PIN room's wrong PIN
// answers the guest join with result 6 (the windows ask for the PIN); then "Ann" joins room "k1":
// the library's success (room-link result 0) sends no room-link answer, and the conference that
// becomes active is the join's own (no login answer is made up for it). All the portal traffic
// went through squid as "user".
TEST_F(NDBridgeHostRoomsGuestX11, AGuestJoinsThroughTheWebProxyAndAPinRoomAsksForThePin)
{
    const std::string destination = "127.0.0.1:" + std::to_string(standin.Port("https"));
    const size_t tunnelsBefore = NDGuestTunnels(destination, "user").size();
    // A save keeps the device selections it read, as the window does.
    const QString devices = Ask("config 2", 1017);
    const QStringList selected =
        devices.section(QStringLiteral(" selected="), 1).split(QLatin1Char('/'));
    ASSERT_EQ(selected.size(), 3) << devices.toStdString();
    const QString saved =
        Ask("save 41000 41999 1 127.0.0.1 " + QByteArray::number(squid) + " " +
                NDUnchangedPasswordMarker + " 0 " + selected.join(' ').toUtf8() + " manual",
            1017);
    ASSERT_TRUE(saved.contains(QStringLiteral(" status=1 "))) << saved.toStdString() << "\n"
                                                              << Lines();
    const QString set = Ask("webproxy 1 1 user pa:ss", 1028);
    EXPECT_TRUE(set.contains(QStringLiteral(" status=1 error=0 "))) << set.toStdString();
    const QString read = Ask("webproxy 0", 1028);
    EXPECT_TRUE(read.contains(QStringLiteral(" status=1 ")) &&
                read.endsWith(QStringLiteral(" op=0 user=user password=marker")))
        << read.toStdString();

    // The PIN room: the portal refuses the typed PIN, the next join goes in.
    ASSERT_TRUE(standin.Script(
        prefix + "/services/NabroPortalGuestService", "joinConferenceGuest",
        {StandinAnswer()
             .Status(500)
             .Header("Content-Type", "text/xml;charset=UTF-8")
             .Body("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                   "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:ns=\"http://portal.nabro.example/guest\"><soapenv:Body><soapenv:Fault>"
                   "<faultcode>soapenv:Server</faultcode><faultstring>Wrong PIN</faultstring>"
                   "<detail><ns:WrongPinFault><ns:ErrorMessage>Wrong PIN</ns:ErrorMessage>"
                   "</ns:WrongPinFault></detail></soapenv:Fault></soapenv:Body>"
                   "</soapenv:Envelope>"),
         NDHostPortalMember("GuestJoinConferenceResponse", "<ns:OK>OK</ns:OK>")}));
    qsizetype from = host->lines.size();
    if (!JoinAsGuest("k-pin", "Ann", "8642"))
        return;
    const QString refused = NDHostAnswer(*host, from, 1051, 30000);
    EXPECT_TRUE(refused.endsWith(QStringLiteral(" result=6"))) << refused.toStdString() << "\n"
                                                               << Lines();
    ASSERT_EQ(Bodies("joinConferenceGuest").size(), 1u);
    EXPECT_NE(Bodies("joinConferenceGuest")[0].find(">8642<"), std::string::npos);

    from = host->lines.size();
    if (!JoinAsGuest("k1", "Ann", QByteArray()))
        return;
    const auto logIns = Bodies("logInGuest");
    ASSERT_EQ(logIns.size(), 2u);
    EXPECT_NE(logIns[1].find(">k1<"), std::string::npos) << logIns[1];
    EXPECT_NE(logIns[1].find(">Ann<"), std::string::npos) << logIns[1];
    EXPECT_EQ(Bodies("joinConferenceGuest")[1].find("pin>"), std::string::npos);
    // The manager sends the guest into the stand-in's conference.
    const qsizetype sent = host->lines.size();
    ASSERT_TRUE(manager.Send(
        static_cast<size_t>(connection),
        NDHostEmcpCommand("<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Room"
                          "</DisplayName><Resume>false</Resume><RouterId>r1</RouterId>"
                          "<RouterAddress>scip:127.0.0.1:" +
                              std::to_string(conference.Port()) +
                              ";transport=TCP</RouterAddress></JoinConf>",
                          nextCommand++)));
    ASSERT_FALSE(host->WaitForLineFrom(sent, QStringLiteral("answer what=ConferenceActive "), 30000)
                     .isEmpty())
        << Lines();
    EXPECT_TRUE(conference.WaitForEvent("join:conf1", 20000));
    // Left before the quit, which in a call would wait for the call's end.
    const qsizetype leaving = host->lines.size();
    host->Command("leave");
    const QString left = NDHostAnswer(*host, leaving, 1009, 30000);
    EXPECT_TRUE(left.contains(QStringLiteral(" status=1 "))) << left.toStdString() << "\n"
                                                             << Lines();
    ASSERT_EQ(host->Quit(), 0) << Lines();

    // Everything the host said about the second join, up to its end.
    const QStringList after = host->lines.mid(from);
    const auto count = [&](const QString& start)
    {
        return std::count_if(after.begin(), after.end(),
                             [&](const QString& line) { return line.startsWith(start); });
    };
    EXPECT_EQ(count(QStringLiteral("answer what=response type=1051 ")), 0) << Lines();
    EXPECT_GE(count(QStringLiteral("log 3 ..... NABRO_CLIENT_OUT_EVENT_ROOM_LINK returns 0")), 1);
    EXPECT_EQ(count(QStringLiteral("log 3 ..... NABRO_CLIENT_OUT_EVENT_ROOM_LINK returns ")),
              count(QStringLiteral("log 3 ..... NABRO_CLIENT_OUT_EVENT_ROOM_LINK returns 0")))
        << Lines();
    EXPECT_EQ(count(QStringLiteral("log 3 ... Login... : new room links should have generated")), 1)
        << Lines();
    // The windows learn of the guest's session from its sign-in, once; the conference that then
    // becomes active makes up no login of its own (until the leave: the guest's sign-out may
    // answer a login too).
    const QStringList joining = host->lines.mid(from, leaving - from);
    const auto active = std::find_if(joining.begin(), joining.end(),
                                     [](const QString& line)
                                     { return line.startsWith("answer what=ConferenceActive "); });
    const auto isLogin = [](const QString& line)
    { return line.startsWith("answer what=response type=1000 "); };
    ASSERT_NE(active, joining.end());
    EXPECT_EQ(std::count_if(joining.begin(), joining.end(), isLogin), 1) << Lines();
    EXPECT_EQ(std::count_if(active, joining.end(), isLogin), 0) << Lines();
    EXPECT_TRUE(std::any_of(joining.begin(), active,
                            [&](const QString& line)
                            {
                                return isLogin(line) &&
                                       line.endsWith(
                                           " status=1 error=0 stamped=1 thread=GUI "
                                           "user=Guest 17 display=Ann kind=2 guest=1");
                            }))
        << Lines();
    for (const QString& line : host->lines)
        for (const char* secret : {"8642", "pa:ss", "pak-guest-5"})
            EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();

    // squid logs a tunnel when it closes: all have closed once the host has gone.
    EXPECT_TRUE(NDBridgeHostPoll(
        [&] { return NDGuestTunnels(destination, "user").size() > tunnelsBefore; }, 20000))
        << "no authenticated tunnel to " << destination;
}
}  // namespace
