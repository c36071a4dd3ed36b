#pragma once
// A signed-in bridge host sent into the conference stand-in, as the real-run suites that need a
// call do it.

#include <QString>
#include <string>

#include "AppLogicTestConference.h"
#include "NDBridgeHostPeers.h"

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
    if (!manager.Send(
            static_cast<size_t>(connection),
            NDHostEmcpCommand("<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Room"
                              "</DisplayName><Resume>false</Resume><RouterId>r1</RouterId>"
                              "<RouterAddress>scip:127.0.0.1:" +
                                  std::to_string(conference.Port()) +
                                  ";transport=TCP</RouterAddress></JoinConf>",
                              (*nextCommand)++)))
        return "the manager could not send the join";
    if (host.WaitForLineFrom(from, QStringLiteral("answer what=ConferenceActive "), 20000)
            .isEmpty())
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
