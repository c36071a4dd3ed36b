// Room settings through the client bridge over the real client library: an NDBridgeHost process
// signed in through the portal stand-in (HTTPS, the conference-server test authority) and the
// scripted manager creates and removes a room's link, PIN and moderator PIN and fetches an
// invitation text; the stand-in's records show each portal operation with the values typed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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
// The hosts' download watchdog, short so that a stall is seen at once.
constexpr int kWatchdogMs = 700;

class NDBridgeHostRoomsX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_TRUE(sound.Start());
        ASSERT_TRUE(NDHostScriptManager(manager));
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(NDHostTrustTestAuthority(home.path()));
        ASSERT_TRUE(NDHostScriptPortal(standin, prefix, "rooms1", "pw-rooms", "rooms-entity",
                                       "Room Owner", manager.Port()));
        // The room PIN's operations have no stock answer on the stand-in.
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
            for (const char* action : {"CreateRoomPIN", "RemoveRoomPIN"})
                ASSERT_TRUE(standin.Script(
                    prefix + "/services/" + service, std::string(action) + "Request",
                    {NDHostPortalMember(std::string(action) + "Response", "<ns:OK>OK</ns:OK>")}));
        QProcessEnvironment env;
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QString::fromStdString("unix:" + sound.Socket()));
        env.insert(QStringLiteral("ND_BRIDGE_HOST_DOWNLOAD_MS"), QString::number(kWatchdogMs));
        helperPort = NDBridgeHostFreePort();
        host = std::make_unique<NDBridgeHostProcess>(home.path(), QString::number(helperPort), env);
        ASSERT_TRUE(host->Connect()) << host->lines.join('\n').toStdString();
        uint32_t nextCommand = 1;
        long connection = -1;
        const QString answer = NDHostSignIn(*host, standin, prefix, manager, "rooms1", "pw-rooms",
                                            "Room Owner", &nextCommand, &connection);
        ASSERT_GE(connection, 0) << host->lines.join('\n').toStdString();
        ASSERT_TRUE(answer.contains(QStringLiteral(" status=1 "))) << answer.toStdString();
    }

    void TearDown() override
    {
        if (!host)
            return;
        host->Command("quit");
        EXPECT_TRUE(host->process.waitForFinished(30000));
        for (const QString& line : host->lines)
            for (const char* secret : {"2468", "1357", "pw-rooms"})
                EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();
    }

    // Sends the command and returns the answer line of the type that follows it.
    QString Ask(const QByteArray& command, int type)
    {
        const qsizetype from = host->lines.size();
        host->Command(command);
        return NDHostAnswer(*host, from, type, 30000);
    }

    std::vector<std::string> Bodies(const std::string& action)
    {
        return NDHostPortalBodies(standin, prefix, action);
    }

    PortalStandin standin{RuxTestPath(PORTAL_STANDIN_DIR)};
    RuxTestPulseServer sound{
        std::vector<std::string>{"module-null-sink sink_name=nd_rooms_speaker"}};
    RuxCsEmcpScriptedManager manager;
    QTemporaryDir home;
    const std::string prefix = "/nd-rooms-" + std::to_string(getpid());
    std::unique_ptr<NDBridgeHostProcess> host;
    quint16 helperPort = 0;
};

TEST_F(NDBridgeHostRoomsX11, LinkPinsAndInvitationReachThePortalWithTheValuesTyped)
{
    struct Row
    {
        QByteArray command;
        int type;
        const char* action;
        std::vector<std::string> inBody;
    };
    const Row rows[] = {
        {"room 1044 0 room-42", 1044, "CreateRoomURLRequest", {"roomID>room-42<"}},
        {"room 1046 0 room-42 2468", 1046, "CreateRoomPINRequest", {"roomID>room-42<", ">2468<"}},
        {"room 1048 0 room-42 1357",
         1048,
         "CreateModeratorPINRequest",
         {"roomID>room-42<", ">1357<"}},
        {"room 1046 1 room-42", 1046, "RemoveRoomPINRequest", {"roomID>room-42<"}},
        {"room 1048 1 room-42", 1048, "RemoveModeratorPINRequest", {"roomID>room-42<"}},
        {"room 1044 1 room-42", 1044, "RemoveRoomURLRequest", {"roomID>room-42<"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.command.toStdString());
        const QString answer = Ask(row.command, row.type);
        const QString operation = QString::fromLatin1(row.command.split(' ').value(2));
        EXPECT_TRUE(answer.contains(QStringLiteral(" error=0 ")) &&
                    answer.contains(QStringLiteral(" op=") + operation + QStringLiteral(" ")))
            << answer.toStdString() << "\n"
            << host->lines.join('\n').toStdString();
        const auto bodies = Bodies(row.action);
        ASSERT_EQ(bodies.size(), 1u);
        for (const std::string& part : row.inBody)
            EXPECT_NE(bodies[0].find(part), std::string::npos) << bodies[0];
    }
    // The PINs read back through the room's listing: the portal's PIN arrives as a mask of
    // at signs only, a room without a moderator PIN answers an empty value.
    const std::string room =
        "<ns:Entity><ns:entityID>room-42</ns:entityID><ns:EntityType>Room</ns:EntityType>"
        "<ns:ownerID>rooms-entity</ns:ownerID><ns:displayName>Owner's room</ns:displayName>"
        "<ns:extension>4470</ns:extension><ns:description></ns:description>"
        "<ns:RoomMode><ns:isLocked>false</ns:isLocked><ns:hasPIN>true</ns:hasPIN>"
        "<ns:roomPIN>2468</ns:roomPIN><ns:hasModeratorPIN>false</ns:hasModeratorPIN>"
        "</ns:RoomMode></ns:Entity>";
    for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
        ASSERT_TRUE(standin.Script(
            prefix + "/services/" + service, "SearchByEntityIDRequest",
            {NDHostPortalMember("SearchByEntityIDResponse", "<ns:total>1</ns:total>" + room),
             NDHostPortalMember("SearchByEntityIDResponse", "<ns:total>1</ns:total>" + room)}));
    const QString pin = Ask("room 1046 2 room-42", 1046);
    const QString mask = pin.section(QStringLiteral(" value="), 1);
    EXPECT_TRUE(pin.contains(QStringLiteral(" error=0 ")) && pin.contains(QStringLiteral(" op=2 ")))
        << pin.toStdString() << "\n"
        << host->lines.join('\n').toStdString();
    EXPECT_GE(mask.size(), 8);
    EXPECT_EQ(mask, QString(mask.size(), QLatin1Char('@'))) << pin.toStdString();
    const QString moderator = Ask("room 1048 2 room-42", 1048);
    EXPECT_TRUE(moderator.contains(QStringLiteral(" error=0 ")) &&
                moderator.endsWith(QStringLiteral(" op=2 value=")))
        << moderator.toStdString();
    const auto searches = Bodies("SearchByEntityIDRequest");
    ASSERT_EQ(searches.size(), 2u);
    for (const std::string& body : searches)
        EXPECT_NE(body.find(">room-42<"), std::string::npos) << body;
    // A portal that tells the room has a PIN without disclosing it: the PIN shows as set too.
    std::string undisclosed = room;
    undisclosed.replace(undisclosed.find("<ns:roomPIN>2468</ns:roomPIN>"),
                        std::string("<ns:roomPIN>2468</ns:roomPIN>").size(), "");
    for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
        ASSERT_TRUE(standin.Script(prefix + "/services/" + service, "SearchByEntityIDRequest",
                                   {NDHostPortalMember("SearchByEntityIDResponse",
                                                       "<ns:total>1</ns:total>" + undisclosed)}));
    const QString flagged = Ask("room 1046 2 room-42", 1046).section(QStringLiteral(" value="), 1);
    EXPECT_GE(flagged.size(), 8);
    EXPECT_EQ(flagged, QString(flagged.size(), QLatin1Char('@')));

    // A PIN the portal refuses is told apart from a portal that could not set it.
    struct Refusal
    {
        int status;
        const char* faultstring;
        bool refused;
    };
    for (const Refusal& r :
         {Refusal{500, "InvalidArgumentFault: PIN too short", true},
          Refusal{500, "WrongPinFault", true}, Refusal{500, "Operation not found", false},
          Refusal{500, "GeneralFault", false}, Refusal{503, "", false}})
    {
        SCOPED_TRACE(r.faultstring);
        const std::string fault =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
            "<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>" +
            std::string(r.faultstring) +
            "</faultstring><detail/></soapenv:Fault></soapenv:Body></soapenv:Envelope>";
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
            ASSERT_TRUE(standin.Script(prefix + "/services/" + service, "CreateRoomPINRequest",
                                       {StandinAnswer()
                                            .Status(r.status)
                                            .Header("Content-Type", "text/xml;charset=UTF-8")
                                            .Body(fault)}));
        const QString failed = Ask("room 1046 0 room-42 2468", 1046);
        EXPECT_TRUE(failed.contains(QStringLiteral(" error=12 "))) << failed.toStdString();
        EXPECT_EQ(failed.contains(QStringLiteral(" op=0 refused ")), r.refused)
            << failed.toStdString();
    }

    // The invitation text of the room, with the stand-in's body and subject.
    const QString invitation = Ask("invite 0 room-42", 1055);
    EXPECT_TRUE(
        invitation.endsWith(QStringLiteral(" state=2 subject=My room body=Join my room 4470")))
        << invitation.toStdString();
    ASSERT_EQ(Bodies("GetInviteContentRequest").size(), 1u);
    EXPECT_NE(Bodies("GetInviteContentRequest")[0].find("room-42"), std::string::npos);

    // A portal that does not know the operation is told apart from one that could not make the
    // invitation (a fault, a server error without a SOAP answer).
    struct Failure
    {
        int status;
        const char* body;
        bool unsupported;
    };
    const auto fault = [](const char* text)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
               "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
               "<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>" +
               std::string(text) +
               "</faultstring><detail/></soapenv:Fault></soapenv:Body></soapenv:Envelope>";
    };
    for (const Failure& f :
         {Failure{500, "Operation not found", true}, Failure{500, "GeneralFault", false},
          Failure{500, "Internal error", false}, Failure{500, nullptr, false},
          Failure{503, nullptr, false}})
    {
        SCOPED_TRACE(f.body ? f.body : "no SOAP answer");
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
            ASSERT_TRUE(standin.Script(
                prefix + "/services/" + service, "GetInviteContentRequest",
                {StandinAnswer()
                     .Status(f.status)
                     .Header("Content-Type", f.body ? "text/xml;charset=UTF-8" : "text/html")
                     .Body(f.body ? fault(f.body) : "<html><body>Server error</body></html>")}));
        const QString failed = Ask("invite 0 room-42", 1055);
        EXPECT_TRUE(failed.contains(QStringLiteral(" error=12 "))) << failed.toStdString();
        EXPECT_EQ(failed.contains(QStringLiteral(" state=0 unsupported ")), f.unsupported)
            << failed.toStdString();
    }
}

// A room link opened in a browser: the page asks the local helper endpoint over HTTP (curl stands
// for the browser) and the windows get the room-link prompt with the link's portal and key.
TEST_F(NDBridgeHostRoomsX11, ARoomLinkFromABrowserReachesTheRoomLinkPrompt)
{
    const qsizetype from = host->lines.size();
    host->Command("roomlinks 1");
    ASSERT_FALSE(
        host->WaitForLineFrom(from, QStringLiteral("log 3 Set the option for Room link"), 20000)
            .isEmpty())
        << host->lines.join('\n').toStdString();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("20"),
                QStringLiteral("http://127.0.0.1:%1/?canhandleguestlink&portal=https://"
                               "portal.example&key=k1&url=http://portal.example/")
                    .arg(helperPort)});
    ASSERT_TRUE(curl.waitForFinished(30000));
    EXPECT_EQ(curl.exitCode(), 0);
    EXPECT_TRUE(curl.readAllStandardOutput().contains("canhandleguestlink=yes"));
    const QString prompt = NDHostAnswer(*host, from, 1053, 30000);
    EXPECT_TRUE(
        prompt.endsWith(QStringLiteral(" portal=https://portal.example key=k1 acknowledged=0")))
        << prompt.toStdString() << "\n"
        << host->lines.join('\n').toStdString();
    // The key opens the room: the bridge's log keeps it out.
    for (const QString& line : host->lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("log ")) &&
                     line.contains(QStringLiteral("key=k1")))
            << line.toStdString();
}

// The offered update: the version check answers the portal's version and link, and the download
// of a 16 MB file goes on through progress answers and ends as finished with the whole file.
TEST_F(NDBridgeHostRoomsX11, TheOfferedUpdateIsCheckedAndDownloadedWithProgress)
{
    const std::string file = prefix + "-download/NabroDesktop.deb";
    const std::string link = standin.Url("http", file);
    // 16 MiB of a repeated block with its length, so that the library can tell the share done;
    // large enough for tens of progress reports (only every tenth is answered).
    ASSERT_TRUE(standin.Script(file, {StandinAnswer().Body(std::string(65536, 'n')).Repeat(256)}));
    ASSERT_TRUE(standin.Script(
        prefix + "/services/NabroLicenseService",
        {NDHostPortalMember("ClientVersionResponse",
                            "<ns:CurrentTag>TAG_ND_3_6_3_018</ns:CurrentTag><ns:InstallerURI>" +
                                link + "</ns:InstallerURI>")}));
    const QString version = Ask("update 0", 1027);
    EXPECT_TRUE(
        version.endsWith(QStringLiteral(" op=0 state=0 progress=0 version=TAG_ND_3_6_3_018 link=") +
                         QString::fromStdString(link)))
        << version.toStdString() << "\n"
        << host->lines.join('\n').toStdString();

    const QString target = home.path() + QStringLiteral("/NabroDesktop.deb");
    const qsizetype from = host->lines.size();
    host->Command("update 2 " + QByteArray::fromStdString(link) + " " + target.toUtf8());
    const QString finished =
        host->WaitForLineFrom(from, QStringLiteral("answer what=response type=1027 "), 30000);
    QString last;
    QElapsedTimer clock;
    clock.start();
    // Progress answers (state 0) until the finished one (state 1).
    while (!last.contains(QStringLiteral(" state=1 ")) && clock.elapsed() < 30000)
    {
        for (qsizetype i = from; i < host->lines.size(); ++i)
            if (host->lines[i].startsWith(QStringLiteral("answer what=response type=1027 ")))
                last = host->lines[i];
        if (!last.contains(QStringLiteral(" state=1 ")))
            host->WaitForLineFrom(host->lines.size(), QStringLiteral("answer "), 200);
    }
    EXPECT_FALSE(finished.isEmpty());
    EXPECT_TRUE(last.contains(QStringLiteral(" op=2 state=1 ")))
        << host->lines.join('\n').toStdString();
    int progressAnswers = 0;
    int lastPercent = -1;
    for (qsizetype i = from; i < host->lines.size(); ++i)
        if (host->lines[i].startsWith(QStringLiteral("answer what=response type=1027 ")) &&
            host->lines[i].contains(QStringLiteral(" op=2 state=0 ")))
        {
            ++progressAnswers;
            const int percent =
                host->lines[i].section(QStringLiteral("progress="), 1).section(' ', 0, 0).toInt();
            EXPECT_GE(percent, lastPercent);
            lastPercent = percent;
        }
    EXPECT_GE(progressAnswers, 1);
    // Only every tenth report is answered: the last answered share need not be the whole.
    EXPECT_GE(lastPercent, 0);
    EXPECT_LE(lastPercent, 100) << host->lines.mid(from).join('\n').toStdString();
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.size(), 16 * 1024 * 1024);

    // A download whose server stalls: the watchdog (the host's short interval) answers once with
    // download state 4 and stops; nothing more comes until the cancel.
    const std::string stalled = prefix + "-download/Stalled.deb";
    ASSERT_TRUE(standin.Script(
        stalled, {StandinAnswer().Body(std::string(2 * 1024 * 1024, 's')).StallAfter(300000)}));
    const qsizetype stallFrom = host->lines.size();
    host->Command("update 2 " + QByteArray::fromStdString(standin.Url("http", stalled)) + " " +
                  home.path().toUtf8() + "/Stalled.deb");
    const auto watchdogAnswers = [&]
    {
        int n = 0;
        for (qsizetype i = stallFrom; i < host->lines.size(); ++i)
            if (host->lines[i].startsWith(QStringLiteral("answer what=response type=1027 ")) &&
                host->lines[i].contains(QStringLiteral(" op=2 state=4 ")))
                ++n;
        return n;
    };
    QElapsedTimer stallClock;
    stallClock.start();
    while (watchdogAnswers() == 0 && stallClock.elapsed() < 30000)
        host->WaitForLineFrom(host->lines.size(), QStringLiteral("answer "), 200);
    ASSERT_EQ(watchdogAnswers(), 1) << host->lines.mid(stallFrom).join('\n').toStdString();
    // The watchdog answers first and logs its stop after: the line may still be on its way.
    const auto stopLogged = [&]
    {
        return std::any_of(
            host->lines.begin() + stallFrom, host->lines.end(),
            [](const QString& line)
            {
                return line.startsWith(QStringLiteral("log ")) &&
                       line.contains(QStringLiteral(" file download timer timeout so stop it."));
            });
    };
    for (stallClock.restart(); !stopLogged() && stallClock.elapsed() < 30000;)
        host->WaitForLineFrom(host->lines.size(), QStringLiteral("log "), 200);
    EXPECT_TRUE(stopLogged()) << host->lines.mid(stallFrom).join('\n').toStdString();
    // Two more watchdog intervals: a timer left running would answer again.
    for (stallClock.restart(); stallClock.elapsed() < 2 * kWatchdogMs;)
        host->WaitForLineFrom(host->lines.size(), QStringLiteral("answer "), 100);
    EXPECT_EQ(watchdogAnswers(), 1) << host->lines.mid(stallFrom).join('\n').toStdString();
    // The cancel's answer (state 2); progress answers of the bytes that came before the stall
    // may still be on their way.
    const qsizetype cancelFrom = host->lines.size();
    host->Command("update 3");
    QString cancelled;
    for (stallClock.restart(); cancelled.isEmpty() && stallClock.elapsed() < 30000;)
    {
        for (qsizetype i = cancelFrom; i < host->lines.size() && cancelled.isEmpty(); ++i)
            if (host->lines[i].startsWith(QStringLiteral("answer what=response type=1027 ")) &&
                !host->lines[i].contains(QStringLiteral(" op=2 state=0 ")))
                cancelled = host->lines[i];
        if (cancelled.isEmpty())
            host->WaitForLineFrom(host->lines.size(), QStringLiteral("answer "), 200);
    }
    EXPECT_TRUE(cancelled.contains(QStringLiteral(" op=2 state=2 ")))
        << cancelled.toStdString() << "\n"
        << host->lines.mid(stallFrom).join('\n').toStdString();
    EXPECT_EQ(watchdogAnswers(), 1);
}
}  // namespace
