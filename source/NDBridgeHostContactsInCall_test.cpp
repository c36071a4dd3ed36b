// The in-call attendee list through the client bridge over the real client library: one
// NDBridgeHost under the suite's X server, signed in through the portal stand-in, sent by its
// manager into the conference stand-in, whose roster holds its two scripted participants beside
// the user.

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
TEST(NDBridgeHostContactsInCallX11, TheInCallListHoldsTheRostersThreeAttendeesWithTheirUris)
{
    PortalStandin standin{PORTAL_STANDIN_DIR};
    ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
    AppLogicTestConference conference;
    ASSERT_TRUE(conference.Ready());
    // The null sink and source give the call a speaker and a microphone without any sound
    // hardware.
    RuxTestPulseServer sound{
        std::vector<std::string>{"module-null-sink sink_name=nd_incall_speaker",
                                 "module-null-source source_name=nd_incall_mic"}};
    ASSERT_TRUE(sound.Start());
    RuxCsEmcpScriptedManager manager;
    ASSERT_TRUE(NDHostScriptManager(manager));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The host process is given this directory as its home, so the test authority has to be in
    // place there before it starts.
    ASSERT_TRUE(NDHostTrustTestAuthority(home.path()));
    // The process id keeps this run's scripted portal paths apart from those of other runs.
    const std::string prefix = "/nd-host-incall-" + std::to_string(getpid());
    ASSERT_TRUE(NDHostScriptPortal(standin, prefix, "user1", "pw1", "u1-entity", "User One",
                                   manager.Port()));
    QProcessEnvironment env;
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString("unix:" + sound.Socket()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    NDBridgeHostProcess host(home.path(), QString::number(NDBridgeHostFreePort()), env);
    ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
    // Marks where new output begins. It is taken before each command, so an answer cannot be
    // missed and an older line cannot be mistaken for it.
    qsizetype from = host.lines.size();
    const QString portal = QStringLiteral("https://127.0.0.1:%1%2")
                               .arg(standin.Port("https"))
                               .arg(QString::fromStdString(prefix));
    host.Command("login " + portal.toUtf8() + " user1 pw1");
    // Binding is handed this counter by address, and the join below goes on from the value it
    // leaves.
    uint32_t nextCommand = 700;
    const long connection =
        NDHostBindOnNextConnection(manager, 0, "user1", "User One", &nextCommand);
    ASSERT_GE(connection, 0) << host.lines.join('\n').toStdString();
    ASSERT_TRUE(NDHostAnswer(host, from, 1000).contains(QStringLiteral(" status=1 ")))
        << host.lines.join('\n').toStdString();
    from = host.lines.size();
    host.Command("window");
    ASSERT_TRUE(host.WaitForLineFrom(from, QStringLiteral("window "), 10000)
                    .endsWith(QStringLiteral(" registered=1")))
        << host.lines.join('\n').toStdString();

    from = host.lines.size();
    ASSERT_TRUE(manager.Send(
        static_cast<size_t>(connection),
        NDHostEmcpCommand("<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Room"
                          "</DisplayName><Resume>false</Resume><RouterId>r1</RouterId>"
                          "<RouterAddress>scip:127.0.0.1:" +
                              std::to_string(conference.Port()) +
                              ";transport=TCP</RouterAddress></JoinConf>",
                          nextCommand++)));
    ASSERT_FALSE(host.WaitForLineFrom(from, QStringLiteral("answer what=ConferenceActive "), 20000)
                     .isEmpty())
        << host.lines.join('\n').toStdString();

    // The roster reaches the library a moment after the conference is active: asked until the
    // list holds everyone.
    QString list;
    // Each try reads only lines printed after its own request, so an earlier, shorter list is not
    // read again. The spaces around n=3 keep a count such as 30 from matching.
    ASSERT_TRUE(NDBridgeHostPoll(
        [&]
        {
            const qsizetype asked = host.lines.size();
            host.Command("attendees");
            list = NDHostAnswer(host, asked, 1029, 10000);
            return list.contains(QStringLiteral(" n=3 "));
        },
        30000))
        << list.toStdString() << "\n"
        << host.lines.join('\n').toStdString();
    EXPECT_TRUE(list.contains(QStringLiteral(" status=1 "))) << list.toStdString();
    // Takes everything after the first " uris=" and splits it at the commas, so "uris=a,b,c" gives
    // three entries.
    const QStringList uris = list.section(QStringLiteral(" uris="), 1).split(QLatin1Char(','));
    EXPECT_EQ(uris.size(), 3);
    // Only the start of each URI is compared, leaving open what follows the host. Two of the three
    // entries must be the scripted participants p and q.
    int scripted = 0;
    for (const QString& uri : uris)
        scripted += uri.startsWith(QStringLiteral("scip:p@127.0.0.1")) ||
                    uri.startsWith(QStringLiteral("scip:q@127.0.0.1"));
    EXPECT_EQ(scripted, 2) << list.toStdString();
    // The host must also end normally, with exit code 0, while still in the conference.
    EXPECT_EQ(host.Quit(), 0) << host.lines.join('\n').toStdString();
}
}  // namespace
