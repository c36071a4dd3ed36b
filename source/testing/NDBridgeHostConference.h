#pragma once
// A signed-in bridge host sent into the conference stand-in, as the real-run suites that need a
// call do it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "AppLogicTestConference.h"
#include "NDBridgeHostPeers.h"
#include "RuxTestPath.h"
#include "RuxTestPulseServer.h"

// The manager's command that sends the endpoint into the stand-in's conference "conf1", shown to
// the user under the display name.
inline std::string NDHostJoinStandinCommand(const AppLogicTestConference& conference,
                                            const std::string& displayName = "Room")
{
    return "<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>" + displayName +
           "</DisplayName><Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:"
           "127.0.0.1:" +
           std::to_string(conference.Port()) + ";transport=TCP</RouterAddress></JoinConf>";
}

// A conference message document as the focus relays it (the stand-in's "generic ... ConfMsg"):
// version, message number and body, such as a chat's "<TextMsg>".
inline std::string NDHostStandinConfMsg(const std::string& body)
{
    return "<RuxCsConfMsgParser:ConfMsgMessage xmlns:RuxCsConfMsgParser=\"https://"
           "schemas.nabro.invalid/ns/confmsg/RuxCsConfMsgParser.xsd\"><Version>1.0.2</Version>"
           "<MessageId>41</MessageId>" +
           body + "</RuxCsConfMsgParser:ConfMsgMessage>";
}

// The manager's lecture-mode request (NCAP, carried in an application message): lecture on or
// off, with the presenter's participant id or none.
inline std::string NDHostLectureCommand(bool lecture, const std::string& presenter)
{
    const std::string ncap =
        "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Request><RequestID>"
        "31</RequestID><LectureMode><LectureStatusUpdate><Lecture>" +
        std::string(lecture ? "true" : "false") + "</Lecture>" +
        (presenter.empty() ? std::string()
                           : "<PresenterParticipantId>" + presenter + "</PresenterParticipantId>") +
        "</LectureStatusUpdate></LectureMode></Request></NCAP20:Root>";
    return "<AppMsg><AppMsg>" + PortalBase64Encode(ncap) + "</AppMsg></AppMsg>";
}

// Registers a video area (the library draws into it), has the manager send the host into the
// stand-in's conference and waits until the conference is active and its roster (the stand-in's
// two scripted participants and the user) has reached the library. Empty when it went so, else
// what went wrong with the host's lines.
inline std::string NDHostJoinStandinConference(NDBridgeHostProcess& host,
                                               RuxCsEmcpScriptedManager& manager, long connection,
                                               uint32_t* nextCommand,
                                               const AppLogicTestConference& conference)
{
    const auto lines = [&] { return host.lines.join('\n').toStdString(); };
    qsizetype from = host.lines.size();
    host.Command("window");
    if (!host.WaitForLineFrom(from, QStringLiteral("window "), 10000)
             .endsWith(QStringLiteral(" registered=1")))
        return "no video area was registered\n" + lines();
    from = host.lines.size();
    if (!manager.Send(static_cast<size_t>(connection),
                      NDHostEmcpCommand(NDHostJoinStandinCommand(conference), (*nextCommand)++)))
        return "the manager could not send the join";
    if (host.WaitForLineFrom(from, QStringLiteral("answer what=ConferenceActive ")).isEmpty())
        return "the conference never became active\n" + lines();
    // The roster may reach the library a moment after the conference is active.
    QString list;
    if (!NDBridgeHostPoll(
            [&]
            {
                const qsizetype asked = host.lines.size();
                host.Command("attendees");
                list = NDHostAnswer(host, asked, 1029, 10000);
                return list.contains(QStringLiteral(" n=3 "));
            },
            30000))
        return "the roster never held three attendees: " + list.toStdString() + "\n" + lines();
    return std::string();
}

// One NDBridgeHost under the suite's X server, with a sound server of its own (a null speaker and
// microphone), signed in as "user1" through the portal stand-in and the scripted manager, the
// conference stand-in ready beside it. A suite names itself (its portal prefix and devices) and
// scripts what it needs beyond the account in Prepare, before the host starts.
class NDBridgeHostSignedInTest : public ::testing::Test
{
protected:
    explicit NDBridgeHostSignedInTest(const std::string& name)
        : prefix("/nd-host-" + name + "-" + std::to_string(getpid())),
          sound(std::vector<std::string>{"module-null-sink sink_name=nd_" + name + "_speaker",
                                         "module-null-source source_name=nd_" + name + "_mic"})
    {
    }

    // The portal's scripts beyond the account and the host's own settings.
    virtual void Prepare(QProcessEnvironment&) {}

    void SetUp() override
    {
        ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_TRUE(conference.Ready());
        ASSERT_TRUE(sound.Start());
        ASSERT_TRUE(NDHostScriptManager(manager));
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(NDHostTrustTestAuthority(home.path()));
        ASSERT_TRUE(NDHostScriptPortal(standin, prefix, "user1", "pw1", "u1-entity", "User One",
                                       manager.Port()));
        QProcessEnvironment env;
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QString::fromStdString("unix:" + sound.Socket()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        Prepare(env);
        if (HasFatalFailure())
            return;
        host = std::make_unique<NDBridgeHostProcess>(home.path(),
                                                     QString::number(NDBridgeHostFreePort()), env);
        ASSERT_TRUE(host->Connect()) << Lines();
        // As the login window does, sign in only once the bridge has answered its start-up (the
        // "nothing remembered" answer, error 15): a login sent before races the start-up's own
        // sign-out, which then takes the login in flight for its answer.
        ASSERT_TRUE(host->WaitForLine(QStringLiteral("answer what=response type=1000 "))
                        .contains(QStringLiteral(" error=15 ")))
            << "the bridge never answered its start-up\n"
            << SignInTrace();
        const QString answer = NDHostSignIn(*host, standin, prefix, manager, "user1", "pw1",
                                            "User One", &nextCommand, &connection);
        ASSERT_GE(connection, 0) << SignInTrace();
        ASSERT_TRUE(answer.contains(QStringLiteral(" status=1 "))) << answer.toStdString() << "\n"
                                                                   << Lines();
        signedIn = true;
    }

    void TearDown() override
    {
        // A host that never signed in is stopped at once (its stacks are in the failure): its
        // orderly end would wait on the same stall the sign-in met.
        if (host && signedIn)
        {
            EXPECT_EQ(host->Quit(), 0) << Lines();
        }
        host.reset();
    }

    std::string Lines() const { return host ? host->lines.join('\n').toStdString() : ""; }

    // What each side saw of a sign-in that did not reach the manager: the host's lines, the
    // portal requests under the suite's prefix and the manager's own log.
    std::string SignInTrace()
    {
        std::string actions;
        for (const std::string& action : NDHostPortalActions(standin, prefix))
            actions += " " + action;
        return Lines() + "\nportal requests:" + actions +
               "\nmanager connections: " + std::to_string(manager.Connections()) +
               "\nmanager log:\n" + manager.Output() + "\nhost threads:\n" + HostStacks();
    }

    // Every thread's stack of the running host (by the debugger), to show where it stalls.
    std::string HostStacks()
    {
        if (!host || host->process.state() != QProcess::Running)
            return "(the host does not run)";
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(QStringLiteral("gdb"),
                  {QStringLiteral("-p"), QString::number(host->process.processId()),
                   QStringLiteral("-batch"), QStringLiteral("-ex"),
                   QStringLiteral("thread apply all bt 30")});
        if (!gdb.waitForFinished(30000))
        {
            gdb.kill();
            gdb.waitForFinished(5000);
        }
        const QByteArray out = gdb.readAll();
        return out.isEmpty() ? "(no stacks: " + gdb.errorString().toStdString() + ")"
                             : out.toStdString();
    }

    // The request bodies of the action the portal stand-in received under the suite's prefix.
    std::vector<std::string> Bodies(const std::string& action)
    {
        return NDHostPortalBodies(standin, prefix, action);
    }

    bool ManagerCommand(const std::string& content)
    {
        return manager.Send(static_cast<size_t>(connection),
                            NDHostEmcpCommand(content, nextCommand++));
    }

    const std::string prefix;
    PortalStandin standin{RuxTestPath(PORTAL_STANDIN_DIR)};
    AppLogicTestConference conference;
    RuxTestPulseServer sound;
    RuxCsEmcpScriptedManager manager;
    QTemporaryDir home;
    std::unique_ptr<NDBridgeHostProcess> host;
    long connection = -1;
    uint32_t nextCommand = 700;
    bool signedIn = false;
};
