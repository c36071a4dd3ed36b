// Shares through the client bridge over the real client library: one NDBridgeHost under the
// suite's X server, signed in as "user1" and sent by the manager into the conference stand-in.
// A scripted participant's share (an application source in its roster entry) comes to the
// harness once the bridge's add-share delay has passed, and the view switches to it (the library
// asks the stand-in for that source), and its end comes as the share removed; the user's share of
// the first screen is announced to the stand-in as an application source of the host, and its stop
// takes the source away again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "NDBridgeHostConference.h"

namespace
{
// The bridge's add-share delay in the host: long enough to tell from an immediate answer.
constexpr int kNDHostAddShareMs = 600;

class NDBridgeHostSharingX11 : public NDBridgeHostSignedInTest
{
protected:
    NDBridgeHostSharingX11() : NDBridgeHostSignedInTest("sharing") {}

    void Prepare(QProcessEnvironment& env) override
    {
        env.insert(QStringLiteral("ND_BRIDGE_HOST_ADD_SHARE_MS"),
                   QString::number(kNDHostAddShareMs));
    }

    // The host in the stand-in's conference, with a video area for the library to draw into.
    void Join()
    {
        const std::string failure =
            NDHostJoinStandinConference(*host, manager, connection, &nextCommand, conference);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // The first share message line from index `from` on whose fields hold the text; empty after
    // the time-out.
    QString ShareLine(qsizetype from, const QString& fields, int timeoutMs)
    {
        QString found;
        NDBridgeHostPoll(
            [&]
            {
                host->Drain();
                for (qsizetype i = from; i < host->lines.size(); ++i)
                    if (host->lines[i].startsWith(QStringLiteral("answer ")) &&
                        host->lines[i].contains(QStringLiteral(" type=1019 ")) &&
                        host->lines[i].contains(fields))
                    {
                        found = host->lines[i];
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
};

TEST_F(NDBridgeHostSharingX11, ARemoteShareIsShownAndTheUsersScreenShareReachesTheConference)
{
    // Sessions are offered the router's application connection, as a router offers shares.
    ASSERT_EQ(conference.Command("data on"), "ok");
    Join();
    if (HasFatalFailure())
        return;

    // p starts sharing: the harness hears of it as the one share added (action 0, not its own)
    // only after the add-share delay, and the library asks the stand-in for p's share source.
    const qsizetype from = host->lines.size();
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(conference.Command("share p on"), "ok");
    const QString added = ShareLine(from, QStringLiteral(" uri=scip:p@127.0.0.1"), 20000);
    const qint64 after = clock.elapsed();
    ASSERT_FALSE(added.isEmpty()) << Lines();
    EXPECT_TRUE(added.contains(QStringLiteral(" action=0 own=0 "))) << added.toStdString();
    EXPECT_GE(after, kNDHostAddShareMs) << added.toStdString();
    EXPECT_TRUE(conference.WaitForEvent("show:103", 20000))
        << ::testing::PrintToString(conference.Events());
    // The bridge's switch to the share, which the library took.
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            host->Drain();
            for (qsizetype i = from; i < host->lines.size(); ++i)
                if (host->lines[i].startsWith(QStringLiteral("log ")) &&
                    host->lines[i].contains(QStringLiteral(" Current share updated to index=1")))
                    return true;
            return false;
        },
        20000))
        << Lines();

    // p stops: the only share is gone (action 2 with its URI).
    const qsizetype stopped = host->lines.size();
    ASSERT_EQ(conference.Command("share p off"), "ok");
    const QString removed = ShareLine(stopped, QStringLiteral(" action=2 "), 20000);
    EXPECT_TRUE(removed.contains(QStringLiteral(" uri=scip:p@127.0.0.1 "))) << Lines();

    // The user shares the first screen, once the library lists the screens (as the call window
    // lists them before): the host's session announces an application source.
    ASSERT_EQ(conference.Command("show application"), "err no application source");
    QString list;
    ASSERT_TRUE(NDBridgeHostPoll(
        [&]
        {
            const qsizetype asked = host->lines.size();
            host->Command("shareables");
            list = ShareLine(asked, QStringLiteral(" action=9 "), 10000);
            return !list.isEmpty() && !list.contains(QStringLiteral(" screens=0 "));
        },
        30000))
        << list.toStdString() << "\n"
        << Lines();
    host->Command("share 1");
    std::string shown;
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            host->Drain();
            return (shown = conference.Command("show application")) == "ok 1";
        },
        20000))
        << shown << "\n"
        << Lines();
    // Its stop takes the source away again.
    host->Command("unshare");
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            host->Drain();
            return (shown = conference.Command("show application")) == "err no application source";
        },
        20000))
        << shown << "\n"
        << Lines();
}

// "Share screen upon connection": the call window asks for the only screen's share as soon as the
// conference is active, after it turned the camera, the microphone and the speaker off as the
// contact's popover set them (the mutes' requests first, in the call window's order). Either the
// share reaches the conference or the bridge answers that it did not start (status 2), which
// takes the call window's "You are now sharing" back; this host has a screen, so it must start.
class NDBridgeHostSharingUponConnectionX11 : public NDBridgeHostSharingX11
{
protected:
    void ShareAsTheConferenceBecomesActive(bool mutesFirst)
    {
        ASSERT_EQ(conference.Command("data on"), "ok");
        qsizetype from = host->lines.size();
        host->Command("window");
        ASSERT_TRUE(host->WaitForLineFrom(from, QStringLiteral("window "), 10000)
                        .endsWith(QStringLiteral(" registered=1")))
            << Lines();
        from = host->lines.size();
        ASSERT_TRUE(
            manager.Send(static_cast<size_t>(connection),
                         NDHostEmcpCommand(NDHostJoinStandinCommand(conference), nextCommand++)));
        ASSERT_FALSE(
            host->WaitForLineFrom(from, QStringLiteral("answer what=ConferenceActive ")).isEmpty())
            << Lines();
        const qsizetype asked = host->lines.size();
        if (mutesFirst)
        {
            host->Command("volume 5 1");
            host->Command("volume 4 1");
            host->Command("volume 3 1");
        }
        host->Command("share 1");
        std::string shown;
        bool refused = false;
        NDBridgeHostPoll(
            [&]
            {
                host->Drain();
                for (qsizetype i = asked; i < host->lines.size(); ++i)
                    if (host->lines[i].startsWith(QStringLiteral("answer ")) &&
                        host->lines[i].contains(QStringLiteral(" type=1019 ")) &&
                        host->lines[i].contains(QStringLiteral(" status=2 ")))
                        refused = true;
                return refused || (shown = conference.Command("show application")) == "ok 1";
            },
            30000);
        EXPECT_FALSE(refused) << Lines();
        EXPECT_EQ(shown, "ok 1") << Lines();
    }
};

TEST_F(NDBridgeHostSharingUponConnectionX11, AShareAskedForAtOnceReachesTheConference)
{
    ShareAsTheConferenceBecomesActive(false);
}

TEST_F(NDBridgeHostSharingUponConnectionX11, AShareAskedForAtOnceAfterTheMutesReachesTheConference)
{
    ShareAsTheConferenceBecomesActive(true);
}
}  // namespace
