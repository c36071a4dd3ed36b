// The calendar invitation, read back by two outside readers: Python's icalendar parser (the times
// as local times of the same zone, the texts unescaped, where each property stands) and a small
// libical program that runs RFC 5545's restriction check. The local zone is one with a half-hour
// offset, so that a time written as local instead of UTC shows. The hand-over to the desktop is
// seen through a URL handler for "file".

#include "NDScheduleMeeting.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>

#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
// Prints, for each file named, the calendar as one JSON object in a list: the calendar's own
// properties, then for each event its properties in order, its times as local times (TZ from the
// environment), its texts and alarms.
constexpr char kIcsPythonReader[] = R"PY(
import json, sys
import icalendar
def local(value):
    return value.astimezone().strftime('%Y-%m-%d %H:%M:%S')
def read(path):
    cal = icalendar.Calendar.from_ical(open(path, 'rb').read())
    out = {'name': cal.name, 'calendar': list(cal.keys()), 'prodid': str(cal.get('prodid', '')),
           'version': str(cal.get('version', '')), 'events': []}
    for event in cal.walk('VEVENT'):
        stamp = event.decoded('dtstamp')
        utc = stamp.utcoffset() is not None and stamp.utcoffset().total_seconds() == 0
        e = {'keys': list(event.keys()), 'uid': str(event.get('uid', '')),
             'start': local(event.decoded('dtstart')), 'end': local(event.decoded('dtend')),
             'startUtc': event.decoded('dtstart').utcoffset().total_seconds(),
             'stampUtc': stamp.strftime('%Y-%m-%d %H:%M:%S') if utc else 'not UTC',
             'summary': str(event.get('summary', '')),
             'description': str(event.get('description', '')),
             'location': str(event.get('location', '')), 'alarms': []}
        for alarm in event.walk('VALARM'):
            e['alarms'].append({'action': str(alarm.get('action', '')),
                                'trigger': alarm.decoded('trigger').total_seconds()})
        out['events'].append(e)
    return out
print(json.dumps([read(path) for path in sys.argv[1:]]))
)PY";

// India's offset: half an hour off any whole-hour zone, no daylight saving time.
constexpr char kIcsZone[] = "NDT-5:30";

class InviteUrlRecorder : public QObject
{
    Q_OBJECT

public slots:
    void Open(const QUrl& url) { urls << url.toString(); }

public:
    QStringList urls;
};

class NDScheduleMeetingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("HOME");
        oldZone = qgetenv("TZ");
        hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("TZ", kIcsZone);
        ::tzset();
        dataDir = home.path() + QStringLiteral("/.nabro/NabroDesktop/");
        ASSERT_TRUE(QDir().mkpath(dataDir));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "Open");
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        qputenv("HOME", oldHome);
        if (hadZone)
            qputenv("TZ", oldZone);
        else
            qunsetenv("TZ");
        ::tzset();
    }

    QString FilePath() const { return dataDir + QStringLiteral("nabromeeting.ics"); }
    QByteArray FileContent() const
    {
        QFile file(FilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The Python reader's view of the files; empty objects when it failed.
    std::vector<QJsonObject> ReadWithPython(const QStringList& files) const
    {
        QProcess python;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), QLatin1String(kIcsZone));
        python.setProcessEnvironment(environment);
        python.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                     QStringList{QStringLiteral("-c"), QLatin1String(kIcsPythonReader)} + files);
        std::vector<QJsonObject> calendars(files.size());
        if (!python.waitForFinished(30000) || python.exitCode() != 0)
        {
            ADD_FAILURE() << python.readAllStandardError().toStdString();
            return calendars;
        }
        const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        for (qsizetype i = 0; i < files.size() && i < read.size(); ++i)
            calendars[i] = read.at(i).toObject();
        return calendars;
    }
    QJsonObject ReadWithPython() const { return ReadWithPython({FilePath()}).front(); }
    // The one event of a calendar.
    static QJsonObject OnlyEvent(const QJsonObject& calendar)
    {
        const QJsonArray events = calendar.value(QStringLiteral("events")).toArray();
        EXPECT_EQ(1, events.size());
        return events.isEmpty() ? QJsonObject() : events.at(0).toObject();
    }
    QJsonObject OnlyEvent() const { return OnlyEvent(ReadWithPython()); }
    // What the libical checker prints for a file ("ok\n" when it found nothing).
    static QString IcalCheck(const QString& path)
    {
        QProcess check;
        check.start(NDTestPath(ND_TEST_ICAL_CHECK), {path});
        if (!check.waitForFinished(30000))
            return QStringLiteral("the libical checker did not run");
        const QString output = QString::fromUtf8(check.readAllStandardOutput());
        return check.exitCode() == 0 ? output : output + QStringLiteral("(failed)");
    }
    // Keeps the invitation file of one case for a reading of all cases at once.
    QString KeepCopy(int index) const
    {
        const QString copy = home.path() + QStringLiteral("/case-%1.ics").arg(index);
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(FilePath(), copy));
        return copy;
    }

    QTemporaryDir home;
    QByteArray oldHome;
    QByteArray oldZone;
    bool hadZone = false;
    QString dataDir;
    InviteUrlRecorder recorder;
};

QDateTime InviteLocal(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

TEST_F(NDScheduleMeetingTest, MeetingStartsAtTheNextHalfHourOfLocalTime)
{
    struct Case
    {
        QDateTime now;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {InviteLocal(2026, 3, 14, 10, 29, 59), "2026-03-14 10:30:00", "2026-03-14 11:00:00"},
        {InviteLocal(2026, 3, 14, 10, 30, 0), "2026-03-14 11:00:00", "2026-03-14 11:30:00"},
        {InviteLocal(2026, 3, 14, 10, 0, 0), "2026-03-14 10:30:00", "2026-03-14 11:00:00"},
        {InviteLocal(2026, 12, 31, 23, 45, 0), "2027-01-01 00:00:00", "2027-01-01 00:30:00"},
        {InviteLocal(2026, 3, 14, 0, 0, 0), "2026-03-14 00:30:00", "2026-03-14 01:00:00"},
    };
    QStringList copies;
    for (const Case& c : cases)
    {
        ASSERT_TRUE(NDScheduleMeeting().DoAt(c.now, QStringLiteral("s"), QStringLiteral("d"),
                                             QStringLiteral("l")));
        copies << KeepCopy(int(copies.size()));
    }
    const std::vector<QJsonObject> calendars = ReadWithPython(copies);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
        const QJsonObject event = OnlyEvent(calendars[i]);
        EXPECT_EQ(QString::fromLatin1(c.start), event.value(QStringLiteral("start")).toString());
        EXPECT_EQ(QString::fromLatin1(c.end), event.value(QStringLiteral("end")).toString());
        // Written in UTC, which the file needs no zone definition for.
        EXPECT_EQ(0, event.value(QStringLiteral("startUtc")).toDouble());
        ASSERT_EQ(1, event.value(QStringLiteral("alarms")).toArray().size());
        const QJsonObject alarm = event.value(QStringLiteral("alarms")).toArray().at(0).toObject();
        EXPECT_EQ(QStringLiteral("AUDIO"), alarm.value(QStringLiteral("action")).toString());
        EXPECT_EQ(-15 * 60, alarm.value(QStringLiteral("trigger")).toDouble());
    }
    QFile first(copies.front());
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // In the zone's terms: 10:30 local is 05:00 UTC.
    const QByteArray content = first.readAll();
    EXPECT_NE(-1, content.indexOf("\nDTSTART:20260314T050000Z\n")) << content.data();
}

TEST_F(NDScheduleMeetingTest, TextsComeBackUnchanged)
{
    struct Case
    {
        const char* name;
        QString subject;
        QString description;
        QString location;
        QString expectedDescription;
    };
    QString longLocation = QStringLiteral("https://portal.example.com/join/");
    while (longLocation.toUtf8().size() < 200) longLocation += QLatin1Char('x');
    // Two-byte characters across the 75-octet boundaries.
    QString wideLocation;
    while (wideLocation.toUtf8().size() < 200) wideLocation += QStringLiteral("\u00fc\u20ac");
    const Case cases[] = {
        {"two lines", QStringLiteral("Weekly"), QStringLiteral("a\nb"), QStringLiteral("room"),
         QStringLiteral("a\nb")},
        {"break, comma, semicolon", QStringLiteral("Plan\nA, B; C\\D"), QStringLiteral("x;y,z\\"),
         QStringLiteral("a;b,c"), QStringLiteral("x;y,z\\")},
        {"CR LF is one break", QStringLiteral("s"), QStringLiteral("a\r\nb"), longLocation,
         QStringLiteral("a\nb")},
        {"long wide location", QStringLiteral("s"), QStringLiteral("d"), wideLocation,
         QStringLiteral("d")},
    };
    QStringList copies;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(NDScheduleMeeting().Do(c.subject, c.description, c.location));
        copies << KeepCopy(int(copies.size()));
        const QByteArray content = FileContent();
        EXPECT_FALSE(content.startsWith("\xEF\xBB\xBF"));
        EXPECT_FALSE(content.contains('\r'));
        for (const QByteArray& line : content.split('\n'))
        {
            EXPECT_LE(line.size(), 75) << line.toStdString();
            // Every line is whole UTF-8 by itself: no sequence was cut by the folding.
            EXPECT_EQ(line, QString::fromUtf8(line).toUtf8());
        }
    }
    const std::vector<QJsonObject> calendars = ReadWithPython(copies);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QJsonObject event = OnlyEvent(calendars[i]);
        EXPECT_EQ(c.subject, event.value(QStringLiteral("summary")).toString());
        EXPECT_EQ(c.expectedDescription, event.value(QStringLiteral("description")).toString());
        EXPECT_EQ(c.location, event.value(QStringLiteral("location")).toString());
    }
    // The 200-byte location was folded: more lines than properties.
    EXPECT_GT(FileContent().count('\n'), 19);
    // A backslash before an "n" stays a backslash, escaped, not a line break. (The Python reader
    // itself turns an escaped backslash before an "n" into a line break, so the written form is
    // read here.)
    ASSERT_TRUE(NDScheduleMeeting().Do(QStringLiteral("s"), QStringLiteral("C:\\new\nline"),
                                       QStringLiteral("l")));
    EXPECT_NE(-1, FileContent().indexOf("\nDESCRIPTION:C:\\\\new\\nline\n"))
        << FileContent().data();
}

TEST_F(NDScheduleMeetingTest, FileIsAValidCalendarObject)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(NDScheduleMeeting().Do(QStringLiteral("Plan, review; decide\nnow"),
                                       QStringLiteral("first\nsecond"),
                                       QStringLiteral("https://portal.example.com/join/abc")));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    EXPECT_EQ(QStringLiteral("ok\n"), IcalCheck(FilePath()));
    // The checker can tell: without PRODID, with the UID outside the event and an undefined zone,
    // the same meeting is refused.
    const QString unchecked = home.path() + QStringLiteral("/unchecked.ics");
    QFile bad(unchecked);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(
        "BEGIN:VCALENDAR\nVERSION:2.0\nUID:0b5e7c1a-3f57-4cb2-9a43-5b1f0e2c9d11\n"
        "BEGIN:VEVENT\nDTSTAMP;TZID=Timezone:20260314T103000\nSEQUENCE:0\n"
        "DTSTART;TZID=Timezone:20260314T103000\nDTEND;TZID=Timezone:20260314T110000\n"
        "DESCRIPTION:d\nSUMMARY:s\nLOCATION:l\nBEGIN:VALARM\nTRIGGER:-PT15M\n"
        "ACTION:AUDIO\nDESCRIPTION:Reminder\nEND:VALARM\nEND:VEVENT\nEND:VCALENDAR\n");
    bad.close();
    EXPECT_NE(QStringLiteral("ok\n"), IcalCheck(unchecked));

    const QString firstCopy = KeepCopy(0);
    // A second, shorter invitation replaces the first completely, with a new UID.
    ASSERT_TRUE(
        NDScheduleMeeting().Do(QStringLiteral("S"), QStringLiteral("D"), QStringLiteral("L")));
    const QByteArray content = FileContent();
    EXPECT_FALSE(content.contains("first")) << content.data();
    EXPECT_FALSE(content.contains("portal.example.com"));
    EXPECT_TRUE(content.endsWith("END:VCALENDAR\n"));

    const std::vector<QJsonObject> calendars = ReadWithPython({firstCopy, FilePath()});
    const QJsonObject& calendar = calendars[0];
    EXPECT_EQ(QStringLiteral("VCALENDAR"), calendar.value(QStringLiteral("name")).toString());
    EXPECT_EQ(QStringLiteral("2.0"), calendar.value(QStringLiteral("version")).toString());
    EXPECT_FALSE(calendar.value(QStringLiteral("prodid")).toString().isEmpty());
    const QStringList calendarKeys =
        calendar.value(QStringLiteral("calendar")).toVariant().toStringList();
    EXPECT_FALSE(calendarKeys.contains(QStringLiteral("UID")));
    const QJsonArray events = calendar.value(QStringLiteral("events")).toArray();
    ASSERT_EQ(1, events.size());
    const QJsonObject event = events.at(0).toObject();
    const QStringList keys = event.value(QStringLiteral("keys")).toVariant().toStringList();
    EXPECT_TRUE(keys.contains(QStringLiteral("UID")));
    EXPECT_TRUE(keys.contains(QStringLiteral("DTSTAMP")));
    EXPECT_FALSE(QUuid::fromString(event.value(QStringLiteral("uid")).toString()).isNull());
    EXPECT_EQ(36, event.value(QStringLiteral("uid")).toString().size());
    // The time of writing, in UTC.
    const QDateTime stamp = QDateTime::fromString(
        event.value(QStringLiteral("stampUtc")).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(stamp.isValid())
        << event.value(QStringLiteral("stampUtc")).toString().toStdString();
    QDateTime stampUtc = stamp;
    stampUtc.setTimeSpec(Qt::UTC);
    EXPECT_LE(before.addMSecs(-before.time().msec()), stampUtc);
    EXPECT_LE(stampUtc, after);

    // The desktop was handed the file, once for each invitation.
    const QStringList handed = {QStringLiteral("file://") + FilePath(),
                                QStringLiteral("file://") + FilePath()};
    EXPECT_EQ(handed, recorder.urls);

    const QJsonObject second = OnlyEvent(calendars[1]);
    EXPECT_EQ(QStringLiteral("S"), second.value(QStringLiteral("summary")).toString());
    EXPECT_EQ(QStringLiteral("D"), second.value(QStringLiteral("description")).toString());
    EXPECT_NE(event.value(QStringLiteral("uid")).toString(),
              second.value(QStringLiteral("uid")).toString());
}

TEST_F(NDScheduleMeetingTest, UnwritableFileGivesFalseAndStartsNothing)
{
    struct Case
    {
        const char* name;
        std::function<bool()> arrange;
    };
    // As root every permission holds, so the file's place is taken instead.
    const Case cases[] = {
        {"invitation file is a directory", [&] { return QDir().mkpath(FilePath()); }},
        {"data directory is a file",
         [&]
         {
             return QDir(dataDir).removeRecursively() &&
                    QDir().rmdir(home.path() + QStringLiteral("/.nabro")) &&
                    QFile(home.path() + QStringLiteral("/.nabro")).open(QIODevice::WriteOnly);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.arrange());
        NDTestLogCapture capture;
        EXPECT_FALSE(
            NDScheduleMeeting().Do(QStringLiteral("s"), QStringLiteral("d"), QStringLiteral("l")));
        EXPECT_TRUE(recorder.urls.isEmpty());
        EXPECT_FALSE(QFileInfo(FilePath()).isFile());
        // The attempt is logged all the same.
        EXPECT_TRUE(NDTestLoggedStart(capture, 4, "Preparing content for calendar invite"));
    }
}

TEST_F(NDScheduleMeetingTest, LogsWhatItPrepares)
{
    NDTestLogCapture capture;
    ASSERT_TRUE(
        NDScheduleMeeting().Do(QStringLiteral("s"), QStringLiteral("d"), QStringLiteral("l")));
    const auto records = capture.Records("AppGui");
    std::vector<std::string> messages;
    for (const NDTestLogRecord& record : records)
    {
        EXPECT_EQ(4u, record.level) << record.message;
        messages.push_back(record.message.substr(0, record.message.find('\t')));
    }
    EXPECT_EQ((std::vector<std::string>{
                  "Preparing content for calendar invite",
                  "creating temp calendar invite file at " + FilePath().toStdString()}),
              messages);
}
}  // namespace

#include "NDScheduleMeeting_test.moc"
