// In-call controls through the client bridge over the real client library: one NDBridgeHost
// under the suite's X server, signed in as "user1" through the portal stand-in and sent by the
// manager into the conference stand-in, whose roster holds the scripted participants p and q
// beside the user. What the host sends into the conference is read back from what the stand-in's
// focus heard, and a meeting control from what the portal stand-in received; what the conference
// sends (q's chat) and the manager's lecture request come back to the harness as the bridge's
// notifications; what the library draws into the registered video area is read back from the X
// server with ImageMagick's import.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NDBridgeHostCapture.h"
#include "NDBridgeHostConference.h"
#include "NDX11TestWindows.h"

namespace
{
const std::string kInCallP = "scip:p@127.0.0.1";
const std::string kInCallQ = "scip:q@127.0.0.1";

// A "heard" item without the numbers its sender counts (message and request identifiers).
std::string NDInCallWithoutId(const std::string& heard)
{
    std::string out;
    std::stringstream parts(heard);
    for (std::string part; std::getline(parts, part, ';');)
        if (part.find("MessageId=") == std::string::npos &&
            part.find("RequestID=") == std::string::npos)
            out += (out.empty() ? "" : ";") + part;
    return out;
}

class NDBridgeHostInCallX11 : public NDBridgeHostSignedInTest
{
protected:
    NDBridgeHostInCallX11() : NDBridgeHostSignedInTest("incall") {}

    void Prepare(QProcessEnvironment&) override
    {
        // The portal's list of the called room's conference: p and q with their participant ids.
        const auto participant = [](const std::string& name, const std::string& id)
        {
            return "<ns:Entity><entityID>" + name + "-entity</entityID><participantID>" + id +
                   "</participantID><EntityType>Member</EntityType><displayName>" + name +
                   "</displayName><extension>" + name +
                   "</extension><description></description>"
                   "</ns:Entity>";
        };
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
            ASSERT_TRUE(standin.Script(
                prefix + "/services/" + service, "GetParticipantsRequest",
                {NDHostPortalMember("GetParticipantsResponse",
                                    "<ns:total>2</ns:total>" + participant("p", "p-portal-101") +
                                        participant("q", "q-portal-201"))}));
    }

    void SetUp() override
    {
        NDBridgeHostSignedInTest::SetUp();
        if (HasFatalFailure())
            return;
        // A direct call to the room names the conference the meeting controls act on; the
        // portal's call alerts the user and the manager sends the endpoint in.
        host->Command("call room-1 Room");
        ASSERT_TRUE(NDBridgeHostPoll([&] { return !Bodies("DirectCallRequest").empty(); }, 20000))
            << Lines();
        ASSERT_TRUE(ManagerCommand("<StartAlert><Target>Room</Target></StartAlert>"));
        const std::string failure =
            NDHostJoinStandinConference(*host, manager, connection, &nextCommand, conference);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // What the focus heard of the protocol, as "<protocol> <destination> <leaves>", without the
    // sender's message numbers.
    std::vector<std::string> HeardOf(const std::string& protocol)
    {
        std::vector<std::string> out;
        std::stringstream items(conference.Command("heard"));
        for (std::string item; std::getline(items, item, '|');)
            if (item.rfind(protocol + " ", 0) == 0)
                out.push_back(NDInCallWithoutId(item));
        return out;
    }
    bool WaitHeard(const std::string& protocol, size_t count)
    {
        return NDBridgeHostPoll([&] { return HeardOf(protocol).size() >= count; }, 30000);
    }

    // The answer lines of the type from index `from` on, as many as arrived within the time.
    QStringList Answers(qsizetype from, int type, int count, int timeoutMs = 30000)
    {
        QStringList found;
        for (qsizetype next = from; found.size() < count;)
        {
            const QString line = NDHostAnswer(*host, next, type, timeoutMs);
            if (line.isEmpty())
                break;
            found << line;
            next = host->lines.indexOf(line, next) + 1;
        }
        return found;
    }
};

TEST_F(NDBridgeHostInCallX11, PicturesChatPinCameraControlLectureAndMeetingControl)
{
    // The far end's pictures reach the registered video area: p's pattern fills it.
    const QString area =
        host->lines.filter(QRegularExpression(QStringLiteral("^window 0x[0-9a-f]+ registered=1$")))
            .value(0)
            .section(QLatin1Char(' '), 1, 1);
    ASSERT_FALSE(area.isEmpty()) << Lines();
    const std::string picture = NDHostWaitForStandinPicture(area);
    EXPECT_TRUE(picture.empty()) << picture << "\n" << conference.Command("sent");
    if (picture.empty())
    {
        // Covered by another window (the area sits at the screen's top left), it keeps none of
        // the pictures drawn meanwhile; uncovered, the next ones show again.
        {
            NDX11TestWindows cover;
            ASSERT_TRUE(cover.IsOpen());
            ASSERT_NE(cover.Create(QStringLiteral("cover"), QImage(), QSize(640, 360)), 0u);
            EXPECT_FALSE(NDHostWaitForStandinPicture(area, 0).empty())
                << "the covered area still reads as p's pictures";
        }
        const std::string uncovered = NDHostWaitForStandinPicture(area);
        EXPECT_TRUE(uncovered.empty()) << uncovered;
    }

    // A group chat goes to the whole conference (no destination, broadcast), so to p and q.
    qsizetype from = host->lines.size();
    host->Command("chat hello p and q");
    const QString sent = NDHostAnswer(*host, from, 1040);
    EXPECT_TRUE(sent.contains(QStringLiteral(" status=1 ")) &&
                sent.contains(QStringLiteral(" incoming=0 ")))
        << sent.toStdString() << "\n"
        << Lines();
    ASSERT_TRUE(WaitHeard("ConfMsg", 1)) << conference.Command("heard");
    EXPECT_EQ(HeardOf("ConfMsg").front(),
              "ConfMsg - Version=1.0.2;[TextMsg];Text=hello p and q;Broadcast=true");

    // q's reply to everyone reaches the harness as a group chat notification with q's name.
    from = host->lines.size();
    ASSERT_EQ(
        conference.Command("generic " + kInCallQ + " - ConfMsg " +
                           NDHostStandinConfMsg("<TextMsg><Text>hello from q</Text><Broadcast>"
                                                "true</Broadcast></TextMsg>")),
        "ok");
    const QString reply = NDHostAnswer(*host, from, 1040);
    EXPECT_TRUE(
        reply.endsWith(QStringLiteral(" incoming=1 uri=scip:q@127.0.0.1 name=q "
                                      "text=hello from q")))
        << reply.toStdString() << "\n"
        << Lines();

    // Pinning p: the request is answered once sent, then the library's pin result comes back as
    // a second pin answer of p's pinned video.
    from = host->lines.size();
    host->Command("pin " + QByteArray::fromStdString(kInCallP));
    const QStringList pins = Answers(from, 1033, 2);
    ASSERT_EQ(pins.size(), 2) << Lines();
    EXPECT_TRUE(pins[0].contains(QStringLiteral(" status=1 "))) << pins[0].toStdString();
    EXPECT_TRUE(pins[1].contains(QStringLiteral(" status=1 ")) &&
                pins[1].endsWith(QStringLiteral(" action=0 uri=scip:p@127.0.0.1")))
        << pins[1].toStdString();
    EXPECT_NE(pins[0].section(QStringLiteral(" id="), 1).section(QLatin1Char(' '), 0, 0),
              pins[1].section(QStringLiteral(" id="), 1).section(QLatin1Char(' '), 0, 0));

    // Camera control of p: the machine pins p, reads and narrows the layout, and answers the
    // control once it controls; a pan command then reaches p's camera in the conference.
    from = host->lines.size();
    host->Command("camera " + QByteArray::fromStdString(kInCallP));
    const QString control = NDHostAnswer(*host, from, 1036);
    EXPECT_TRUE(control.contains(QStringLiteral(" status=1 "))) << control.toStdString() << "\n"
                                                                << Lines();
    EXPECT_FALSE(Answers(from, 1033, 1).isEmpty()) << "no pin result during the control";
    const size_t heard = HeardOf("ConfMsg").size();
    host->Command("fecc " + QByteArray::fromStdString(kInCallP) + " 1");
    ASSERT_TRUE(WaitHeard("ConfMsg", heard + 1)) << conference.Command("heard") << "\n" << Lines();
    EXPECT_EQ(HeardOf("ConfMsg").back(),
              "ConfMsg " + kInCallP +
                  " Version=1.0.2;[Camera];CameraId=camera;Command=Start;Pan=Left;Timeout=330");

    // The manager's lecture request with p presenting: listening (notification 0, followed by an
    // attendee list) and p named as the presenter (3).
    from = host->lines.size();
    ASSERT_TRUE(ManagerCommand(NDHostLectureCommand(true, "p")));
    const QStringList notifications = Answers(from, 1069, 2);
    ASSERT_EQ(notifications.size(), 2) << Lines();
    const QStringList listening =
        notifications.filter(QStringLiteral(" notification=0 presenter="));
    EXPECT_EQ(listening.size(), 1) << notifications.join('\n').toStdString();
    EXPECT_EQ(
        notifications.filter(QRegularExpression(QStringLiteral(" notification=3 presenter=p$")))
            .size(),
        1)
        << notifications.join('\n').toStdString();
    if (!listening.isEmpty())
    {
        EXPECT_FALSE(
            NDHostAnswer(*host, host->lines.indexOf(listening.front(), from) + 1, 1029).isEmpty())
            << Lines();
    }

    // Muting q through meeting control. The window takes q's participant id from the portal's
    // list of the called room's conference (the conference's own roster carries none); the portal
    // is then asked to mute q's audio in that conference, the request is answered and the
    // attendee list follows.
    from = host->lines.size();
    host->Command("attendees room-1");
    const QString portalList = NDHostAnswer(*host, from, 1029);
    const QStringList names =
        portalList.section(QStringLiteral(" names="), 1).section(QLatin1Char(' '), 0, 0).split(',');
    const QStringList ids =
        portalList.section(QStringLiteral(" ids="), 1).section(QLatin1Char(' '), 0, 0).split(',');
    ASSERT_TRUE(names.contains(QStringLiteral("q")) && names.size() == ids.size())
        << portalList.toStdString() << "\n"
        << Lines();
    const QString q = ids[names.indexOf(QStringLiteral("q"))];
    EXPECT_EQ(q, QStringLiteral("q-portal-201"));
    ASSERT_EQ(Bodies("GetParticipantsRequest").size(), 1u);
    EXPECT_NE(Bodies("GetParticipantsRequest").front().find(">room-1<"), std::string::npos);
    from = host->lines.size();
    host->Command("meeting 0 " + q.toUtf8());
    const QString muted = NDHostAnswer(*host, from, 1072);
    EXPECT_TRUE(muted.contains(QStringLiteral(" status=1 "))) << muted.toStdString() << "\n"
                                                              << Lines();
    EXPECT_FALSE(NDHostAnswer(*host, from, 1029).isEmpty()) << Lines();
    ASSERT_TRUE(NDBridgeHostPoll([&] { return !Bodies("MuteAudioRequest").empty(); }, 20000))
        << Lines();
    const std::string mute = Bodies("MuteAudioRequest").front();
    EXPECT_NE(mute.find(">" + q.toStdString() + "<"), std::string::npos) << mute;
    EXPECT_NE(mute.find(">room-1<"), std::string::npos) << mute;
}

// The gear under the participant list asks for the portal's meeting-control page: the portal's
// answer is opened in the browser, for this endpoint.
TEST_F(NDBridgeHostInCallX11, TheMeetingControlPageOpensInTheBrowser)
{
    const qsizetype from = host->lines.size();
    host->Command("page 0");
    const QString opened = host->WaitForLineFrom(from, QStringLiteral("opened "), 30000);
    EXPECT_TRUE(opened.startsWith(QStringLiteral("opened https://")))
        << opened.toStdString() << "\n"
        << Lines();
}
}  // namespace
