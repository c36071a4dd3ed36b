// Contacts and rooms through the client bridge over the real client library: one NDBridgeHost
// under the suite's X server, signed in as "user1" through the portal stand-in, whose synthetic
// directory serves the user's favourites, a directory search and the room operations. The
// library's own portal data cache fills its lists page by page from the portal; the bridge pages
// them out of that cache. Then the manager sends the host into the conference stand-in, whose
// roster holds its two scripted participants beside the user, whose video the call statistics
// show arriving and decoded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <string>
#include <vector>

#include "NDBridgeHostConference.h"

namespace
{
// A field " name=<value>" of an answer line, as an integer; -1 when absent.
int NDHostContactsField(const QString& line, const QString& name)
{
    const QString key = QLatin1Char(' ') + name + QLatin1Char('=');
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return -1;
    return line.mid(at + key.size()).section(QLatin1Char(' '), 0, 0).toInt();
}

class NDBridgeHostContactsX11 : public NDBridgeHostSignedInTest
{
protected:
    NDBridgeHostContactsX11() : NDBridgeHostSignedInTest("contacts") {}

    void Prepare(QProcessEnvironment&) override
    {
        // user1's 120 favourite members and 3 rooms (two rooms he owns and his own member
        // entry, which the portal lists among his rooms as his personal room); a directory of
        // 300 whose names hold "sm".
        ASSERT_TRUE(standin.Directory(prefix,
                                      "\"all\": 300, \"contacts\": 120, \"rooms\": 2, "
                                      "\"self\": \"u1-entity\", \"name\": \"Smith %04d\""));
    }
};

TEST_F(NDBridgeHostContactsX11, FavouritesSearchRoomLocksTheInCallListAndStatistics)
{
    // The favourites arrive complete, once, each entry once.
    qsizetype from = host->lines.size();
    host->Command("favorites");
    const QString favourites = NDHostAnswer(*host, from, 1002);
    ASSERT_FALSE(favourites.isEmpty()) << Lines();
    EXPECT_TRUE(favourites.contains(QStringLiteral(" status=1 "))) << favourites.toStdString();
    EXPECT_EQ(NDHostContactsField(favourites, QStringLiteral("contacts")), 120)
        << favourites.toStdString();
    const int rooms = NDHostContactsField(favourites, QStringLiteral("rooms"));
    EXPECT_EQ(NDHostContactsField(favourites, QStringLiteral("n")), 120 + rooms);
    EXPECT_EQ(NDHostContactsField(favourites, QStringLiteral("distinct")), 120 + rooms);
    EXPECT_EQ(rooms, 3) << favourites.toStdString();
    EXPECT_EQ(NDHostAnswer(*host, host->lines.indexOf(favourites) + 1, 1002, 500), QString());
    // The library asked the portal for its pages itself, ten at a time.
    EXPECT_GE(Bodies("SearchMyContactsRequest").size(), 12u);

    // "sm": exactly 100 of the 300 matches, in pages of at most 50, the last one marked.
    from = host->lines.size();
    host->Command("search sm");
    int delivered = 0;
    int pages = 0;
    for (qsizetype next = from;;)
    {
        const QString page = NDHostAnswer(*host, next, 1003);
        ASSERT_FALSE(page.isEmpty()) << "after " << delivered << " results\n" << Lines();
        const int n = NDHostContactsField(page, QStringLiteral("n"));
        EXPECT_LE(n, 50) << page.toStdString();
        EXPECT_EQ(NDHostContactsField(page, QStringLiteral("first")), pages == 0 ? 1 : 0)
            << page.toStdString();
        EXPECT_EQ(NDHostContactsField(page, QStringLiteral("fetch")), 100) << page.toStdString();
        EXPECT_EQ(NDHostContactsField(page, QStringLiteral("total")), 300) << page.toStdString();
        delivered += n;
        ++pages;
        next = host->lines.indexOf(page) + 1;
        if (NDHostContactsField(page, QStringLiteral("last")) == 1)
        {
            EXPECT_EQ(NDHostContactsField(page, QStringLiteral("added")), 100);
            // Nothing after the last page.
            EXPECT_EQ(NDHostAnswer(*host, next, 1003, 1000), QString());
            break;
        }
        ASSERT_LT(pages, 10) << Lines();
    }
    EXPECT_EQ(delivered, 100);
    EXPECT_GE(pages, 2);
    const auto searches = Bodies("SearchRequest");
    ASSERT_FALSE(searches.empty());
    EXPECT_NE(searches.front().find(">sm<"), std::string::npos) << searches.front();

    // A lock reaches the portal with the room's id and its state comes back.
    from = host->lines.size();
    host->Command("lock room-0001 1");
    const QString locked = NDHostAnswer(*host, from, 1043);
    EXPECT_TRUE(locked.contains(QStringLiteral(" status=0 error=0 ")) &&
                locked.endsWith(QStringLiteral(" op=0 locked=1 room=room-0001")))
        << locked.toStdString() << "\n"
        << Lines();
    const auto locks = Bodies("LockRoomRequest");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_NE(locks[0].find(">room-0001<"), std::string::npos) << locks[0];

    // The portal refuses the unlock: the failure comes back with the state before the request.
    for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
        ASSERT_TRUE(standin.Script(
            prefix + "/services/" + service, "UnlockRoomRequest",
            {StandinAnswer()
                 .Status(500)
                 .Header("Content-Type", "text/xml;charset=UTF-8")
                 .Body("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                       "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:"
                       "Body><soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>"
                       "Not the room's owner</faultstring></soapenv:Fault></soapenv:Body>"
                       "</soapenv:Envelope>")}));
    from = host->lines.size();
    host->Command("lock room-0001 0");
    const QString refused = NDHostAnswer(*host, from, 1043);
    EXPECT_TRUE(refused.contains(QStringLiteral(" status=2 error=12 ")) &&
                refused.endsWith(QStringLiteral(" op=1 locked=1 room=room-0001")))
        << refused.toStdString() << "\n"
        << Lines();
    EXPECT_EQ(Bodies("UnlockRoomRequest").size(), 1u);

    // In a conference the in-call list holds the roster's three attendees with their URIs.
    const std::string failure =
        NDHostJoinStandinConference(*host, manager, connection, &nextCommand, conference);
    ASSERT_TRUE(failure.empty()) << failure;
    from = host->lines.size();
    host->Command("attendees");
    const QString list = NDHostAnswer(*host, from, 1029, 10000);
    EXPECT_TRUE(list.contains(QStringLiteral(" status=1 "))) << list.toStdString();
    QStringList uris = list.section(QStringLiteral(" uris="), 1).split(QLatin1Char(','));
    uris.sort();
    // The stand-in's own roster names the user "scip:guest@127.0.0.1".
    EXPECT_EQ(uris,
              (QStringList{QStringLiteral("scip:guest@127.0.0.1"),
                           QStringLiteral("scip:p@127.0.0.1"), QStringLiteral("scip:q@127.0.0.1")}))
        << list.toStdString();

    // The statistics window switches the gathering on, then reads everything each refresh: the
    // scripted participants' video arrives and is decoded. Rates need a second or two of traffic.
    from = host->lines.size();
    host->Command("stats 4");
    const QString enabled = NDHostAnswer(*host, from, 1021);
    EXPECT_TRUE(enabled.contains(QStringLiteral(" status=1 ")) &&
                enabled.contains(QStringLiteral(" op=4 ")))
        << enabled.toStdString() << "\n"
        << Lines();
    QString statistics;
    QStringList participants;
    // Both scripted participants' video decodes and both have the rates of a whole pass of the
    // statistics (a participant's first pass reports 0), whichever text the record holds.
    auto decodesVideo = [&participants]
    {
        int decoding = 0;
        for (const QString& entry : participants)
        {
            const QStringList fields = entry.split(QLatin1Char('|'));
            const QStringList values = fields.value(5).split(QLatin1Char(','));
            const bool scripted = fields.mid(1, 2).contains(QStringLiteral("scip:p@127.0.0.1")) ||
                                  fields.mid(1, 2).contains(QStringLiteral("scip:q@127.0.0.1"));
            if (scripted && fields.value(4).toInt() >= 10 && values.value(2).toInt() > 0 &&
                values.value(3).toInt() > 0)
                ++decoding;
        }
        return decoding == 2;
    };
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            const qsizetype asked = host->lines.size();
            host->Command("stats 0");
            statistics = NDHostAnswer(*host, asked, 1021, 10000);
            participants = statistics.section(QStringLiteral(" parts="), 1)
                               .split(QLatin1Char(';'), Qt::SkipEmptyParts);
            if (NDHostContactsField(statistics, QStringLiteral("rxvideo")) > 0 && decodesVideo())
                return true;
            // A refresh a quarter second, not a flood of requests (and of log lines).
            QThread::msleep(250);
            return false;
        },
        30000))
        << statistics.toStdString() << "\n"
        << Lines();
    // The filled request comes back as it was sent (a failed read would carry status 2).
    EXPECT_TRUE(statistics.contains(QStringLiteral(" status=0 error=0 ")) &&
                statistics.contains(QStringLiteral(" op=0 ")))
        << statistics.toStdString();
    // p and q are among the participants, each with its roster name as its name and its URI as
    // its address, and the figures of what the stand-in sends: 176 x 144 pictures at 25 a second
    // and PCMU audio (64 kbps before its headers).
    for (const char* name : {"p", "q"})
    {
        SCOPED_TRACE(name);
        const QString uri = QStringLiteral("scip:%1@127.0.0.1").arg(QLatin1String(name));
        QStringList found;
        for (const QString& entry : participants)
            if (entry.split(QLatin1Char('|')).value(2) == uri)
                found = entry.split(QLatin1Char('|'));
        ASSERT_FALSE(found.isEmpty()) << statistics.toStdString();
        EXPECT_EQ(found.value(1), QLatin1String(name)) << statistics.toStdString();
        // Width, height, video and audio kbps, FIRs, NACKs, received, decoded, rendered rates.
        const QStringList values = found.value(5).split(QLatin1Char(','));
        ASSERT_EQ(values.size(), 9) << statistics.toStdString();
        auto value = [&values](int i) { return values.value(i).toInt(); };
        EXPECT_EQ(value(0), 176) << statistics.toStdString();
        EXPECT_EQ(value(1), 144) << statistics.toStdString();
        EXPECT_GT(value(2), 0) << statistics.toStdString();
        EXPECT_GE(value(3), 40) << statistics.toStdString();
        EXPECT_LE(value(3), 120) << statistics.toStdString();
        // The FIR and NACK counts depend on what got lost on the way; the rates are a second's.
        EXPECT_GE(value(6), 1) << statistics.toStdString();
        EXPECT_LE(value(6), 30) << statistics.toStdString();
        EXPECT_GE(value(7), 10) << statistics.toStdString();
        EXPECT_LE(value(7), 30) << statistics.toStdString();
        EXPECT_GE(value(8), 1) << statistics.toStdString();
        EXPECT_LE(value(8), 30) << statistics.toStdString();
    }
    // The receive totals hold the audio the rows show (p's and q's PCMU, at least one row's worth).
    EXPECT_GE(NDHostContactsField(statistics, QStringLiteral("rxaudio")), 40)
        << statistics.toStdString();
}
}  // namespace
