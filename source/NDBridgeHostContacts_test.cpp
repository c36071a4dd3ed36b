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
    auto decodesVideo = [&participants]
    {
        for (const QString& entry : participants)
            if (entry.split(QLatin1Char('|')).value(4).toInt() >= 10)
                return true;
        return false;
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
    // p and q are among the participants, each with its roster name and URI as its two texts.
    // Which text holds which follows the participant record's layout, not asserted here.
    QList<QStringList> texts;
    for (const QString& entry : participants)
    {
        QStringList pair = entry.split(QLatin1Char('|')).mid(1, 2);
        pair.sort();
        texts << pair;
    }
    for (const char* name : {"p", "q"})
        EXPECT_TRUE(texts.contains(
            QStringList{QLatin1String(name), QStringLiteral("scip:%1@127.0.0.1").arg(name)}))
            << name << "\n"
            << statistics.toStdString();
}
}  // namespace
