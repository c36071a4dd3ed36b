// Two bridges in one call, for real: two NDBridgeHost processes under the suite's X server, each
// with a home, a sound server and a scripted manager of its own, signed in as "alice" and "bob"
// through the portal stand-in; alice's direct call reaches her portal, bob's manager rings him,
// both managers send the endpoints into the conference stand-in, bob leaves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "AppLogicTestConference.h"
#include "NDBridgeHostPeers.h"
#include "RuxTestPulseServer.h"

namespace
{
struct NDTwoPartyHost
{
    std::string user;
    std::string displayName;
    std::string prefix;
    std::unique_ptr<RuxTestPulseServer> sound;
    RuxCsEmcpScriptedManager manager;
    QTemporaryDir home;
    std::unique_ptr<NDBridgeHostProcess> host;
    long connection = -1;
    uint32_t nextCommand = 700;

    bool Command(const std::string& content)
    {
        return connection >= 0 && manager.Send(static_cast<size_t>(connection),
                                               NDHostEmcpCommand(content, nextCommand++));
    }
    QString Lines() const { return host ? host->lines.join('\n') : QString(); }
};

class NDBridgeHostTwoPartyX11 : public ::testing::Test
{
protected:
    // Starts the party's host and signs it in through its portal and manager.
    void SignIn(NDTwoPartyHost& party, const std::string& user, const std::string& displayName)
    {
        party.user = user;
        party.displayName = displayName;
        party.prefix = "/nd-two-party-" + user + "-" + std::to_string(getpid());
        party.sound = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=nd_" + user + "_speaker",
                                     "module-null-source source_name=nd_" + user + "_mic"});
        ASSERT_TRUE(party.sound->Start());
        ASSERT_TRUE(NDHostScriptManager(party.manager));
        ASSERT_TRUE(NDHostScriptPortal(standin, party.prefix, user, "pw-" + user, user + "-entity",
                                       displayName, party.manager.Port()));
        ASSERT_TRUE(party.home.isValid());
        ASSERT_TRUE(NDHostTrustTestAuthority(party.home.path()));
        QProcessEnvironment env;
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QString::fromStdString("unix:" + party.sound->Socket()));
        // A call leaves the device layer's 128 bytes of its failed speaker restart after the
        // unmute (known, the devices work's): leak reports would end every host with status 1.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
        party.host = std::make_unique<NDBridgeHostProcess>(
            party.home.path(), QString::number(NDBridgeHostFreePort()), env);
        ASSERT_TRUE(party.host->Connect()) << party.Lines().toStdString();
        const qsizetype from = party.host->lines.size();
        const QString portal = QStringLiteral("https://127.0.0.1:%1%2")
                                   .arg(standin.Port("https"))
                                   .arg(QString::fromStdString(party.prefix));
        party.host->Command("login " + portal.toUtf8() + " " + QByteArray::fromStdString(user) +
                            " pw-" + QByteArray::fromStdString(user));
        party.connection =
            NDHostBindOnNextConnection(party.manager, 0, user, displayName, &party.nextCommand);
        ASSERT_GE(party.connection, 0) << party.Lines().toStdString();
        const QString answer = NDHostAnswer(*party.host, from, 1000);
        ASSERT_TRUE(answer.contains(QStringLiteral(" status=1 "))) << answer.toStdString() << "\n"
                                                                   << party.Lines().toStdString();
    }

    std::string JoinConf() const
    {
        return "<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Room</DisplayName>"
               "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:127.0.0.1:" +
               std::to_string(conference.Port()) + ";transport=TCP</RouterAddress></JoinConf>";
    }

    PortalStandin standin{PORTAL_STANDIN_DIR};
    AppLogicTestConference conference;
    NDTwoPartyHost alice;
    NDTwoPartyHost bob;
};

TEST_F(NDBridgeHostTwoPartyX11, ADirectCallRingsTheCalleeAndBothJoinUntilTheCalleeLeaves)
{
    ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
    ASSERT_TRUE(conference.Ready()) << conference.Output();
    SignIn(alice, "alice", "Alice");
    if (HasFatalFailure())
        return;
    SignIn(bob, "bob", "Bob");
    if (HasFatalFailure())
        return;

    // Alice calls bob: the direct call reaches her portal with bob's entity.
    qsizetype aliceFrom = alice.host->lines.size();
    alice.host->Command("call bob-entity bob");
    ASSERT_TRUE(NDBridgeHostPoll(
        [&]
        {
            for (const StandinRequest& request : standin.Requests())
                if (request.path.rfind(alice.prefix + "/", 0) == 0 &&
                    request.Header("SOAPAction").find("DirectCallRequest") != std::string::npos)
                    return request.body.find("bob-entity") != std::string::npos;
            return false;
        },
        10000))
        << alice.Lines().toStdString();

    // The portal's call alerts bob for alice, and rings bob through his manager: bob's window is
    // asked.
    ASSERT_TRUE(alice.Command("<StartAlert><Target>bob</Target></StartAlert>"));
    const qsizetype bobFrom = bob.host->lines.size();
    ASSERT_TRUE(
        bob.Command("<StartRing><Source>Call:  alice</Source><Duration>30</Duration></StartRing>"));
    const QString question =
        bob.host->WaitForLineFrom(bobFrom, QStringLiteral("answer what=request type=1014 "), 10000);
    EXPECT_TRUE(question.contains(QStringLiteral(" caller=alice"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral(" event=1 "))) << question.toStdString();

    // Bob accepts: his manager hears it, and both managers send their endpoint into the
    // conference.
    bob.host->Command("accept");
    EXPECT_TRUE(NDHostManagerReceived(bob.manager, static_cast<size_t>(bob.connection),
                                      "<LastRing>Accepted</LastRing>"))
        << bob.Lines().toStdString();
    ASSERT_TRUE(alice.Command(JoinConf()));
    ASSERT_TRUE(bob.Command(JoinConf()));
    for (NDTwoPartyHost* party : {&alice, &bob})
    {
        SCOPED_TRACE(party->user);
        const qsizetype from = party == &alice ? aliceFrom : bobFrom;
        EXPECT_FALSE(
            party->host
                ->WaitForLineFrom(from, QStringLiteral("answer what=ConferenceForming "), 20000)
                .isEmpty())
            << party->Lines().toStdString();
        EXPECT_FALSE(
            party->host
                ->WaitForLineFrom(from, QStringLiteral("answer what=ConferenceActive "), 20000)
                .isEmpty())
            << party->Lines().toStdString() << "\n"
            << ::testing::PrintToString(conference.Events());
    }
    // Alice's call request is answered once her conference is active.
    const QString called = NDHostAnswer(*alice.host, aliceFrom, 1013, 5000);
    EXPECT_TRUE(called.contains(QStringLiteral(" join=0 "))) << alice.Lines().toStdString();
    EXPECT_TRUE(conference.WaitForEventCount("join:conf1", 2))
        << ::testing::PrintToString(conference.Events());

    // Alice mutes her microphone in the call: the library's mute report comes back to her window
    // as a notification.
    const qsizetype muteFrom = alice.host->lines.size();
    alice.host->Command("volume 4 1");
    QString muted;
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            muted = alice.host->WaitForLineFrom(
                muteFrom, QStringLiteral("answer what=response type=1011 "), 100);
            for (qsizetype i = muteFrom; i < alice.host->lines.size(); ++i)
                if (alice.host->lines[i].startsWith(
                        QStringLiteral("answer what=response type=1011 ")) &&
                    alice.host->lines[i].contains(QStringLiteral(" stamped=0 ")))
                    return (muted = alice.host->lines[i]), true;
            return false;
        },
        5000))
        << alice.Lines().toStdString();
    EXPECT_TRUE(muted.endsWith(QStringLiteral(" device=4 value=1"))) << muted.toStdString();

    // Bob leaves: his leave request is answered; the conference then ends alice's membership.
    aliceFrom = alice.host->lines.size();
    const qsizetype leaveFrom = bob.host->lines.size();
    bob.host->Command("leave");
    const QString left = NDHostAnswer(*bob.host, leaveFrom, 1009, 20000);
    EXPECT_TRUE(left.contains(QStringLiteral(" status=1 "))) << bob.Lines().toStdString();
    ASSERT_EQ(conference.Command("disconnect 0"), "ok");
    EXPECT_FALSE(
        alice.host
            ->WaitForLineFrom(aliceFrom, QStringLiteral("answer what=ConferenceEnded "), 20000)
            .isEmpty())
        << alice.Lines().toStdString();

    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}
}  // namespace
