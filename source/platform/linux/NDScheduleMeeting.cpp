/*
 * Turns three texts into a one-event iCalendar file and asks the desktop to open it. Do passes the
 * current time to DoAt, which computes the slot with NextHalfHour, assembles the content lines,
 * writes them and hands the file over. Values go through EscapeText while the lines are assembled,
 * and FoldLine runs on the finished lines, since the breaks it adds must stay real ones. What
 * outlasts a call is the file, which the next call overwrites.
 */
#include "NDScheduleMeeting.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include "NDLog.h"
#include "NDUserDirectories.h"

namespace
{
constexpr char kInviteFileName[] = "nabromeeting.ics";
constexpr qint64 kMeetingSeconds = 1800;
constexpr int kFoldOctets = 75;
// Who wrote the calendar object, as iCalendar wants it named.
constexpr char kProductId[] = "-//Nabro//NabroDesktop//EN";

// A UTC date-time in iCalendar's form ("20240315T133000Z").
QString UtcStamp(const QDateTime& time)
{
    // T and Z are quoted to come out as plain text. Without the conversion a local time would be
    // labelled as UTC.
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

bool IsUtf8Continuation(char byte)
{
    // Continuation bytes have the top bits 10: in C3 BC (one letter), C3 masks to C0 and is a
    // start, BC masks to 80 and is not.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}
}  // namespace

bool NDScheduleMeeting::Do(const QString& subject, const QString& description,
                           const QString& location)
{
    return DoAt(QDateTime::currentDateTime(), subject, description, location);
}

bool NDScheduleMeeting::DoAt(const QDateTime& now, const QString& subject,
                             const QString& description, const QString& location)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Preparing content for calendar invite"));
    const QDateTime start = NextHalfHour(now);
    const QDateTime end = start.addSecs(kMeetingSeconds);
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // No separator is added here, so the directory string must end with its own slash.
    const QString path =
        *NDUserDirectories::GetUserDataDirectory() + QLatin1String(kInviteFileName);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("creating temp calendar invite file at %1").arg(path));

    // DTSTAMP comes from the clock and not from now, so DoAt with a chosen time still records the
    // real moment of writing.
    const QStringList lines = {
        QStringLiteral("BEGIN:VCALENDAR"),
        QStringLiteral("VERSION:2.0"),
        QStringLiteral("PRODID:") + QLatin1String(kProductId),
        QStringLiteral("BEGIN:VEVENT"),
        QStringLiteral("UID:") + uid,
        // When the object was made, which iCalendar requires in UTC.
        QStringLiteral("DTSTAMP:") + UtcStamp(QDateTime::currentDateTimeUtc()),
        QStringLiteral("SEQUENCE:0"),
        QStringLiteral("DTSTART:") + UtcStamp(start),
        QStringLiteral("DTEND:") + UtcStamp(end),
        QStringLiteral("DESCRIPTION:") + EscapeText(description),
        QStringLiteral("SUMMARY:") + EscapeText(subject),
        QStringLiteral("LOCATION:") + EscapeText(location),
        QStringLiteral("BEGIN:VALARM"),
        QStringLiteral("TRIGGER:-PT15M"),
        QStringLiteral("ACTION:AUDIO"),
        QStringLiteral("DESCRIPTION:Reminder"),
        QStringLiteral("END:VALARM"),
        QStringLiteral("END:VEVENT"),
        QStringLiteral("END:VCALENDAR"),
    };
    QByteArray content;
    for (const QString& line : lines) content += FoldLine(line);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(content) == content.size();
    // Closing flushes QFile's buffer, so the program started below can read the full content.
    file.close();
    if (!written)
        return false;

    // Whether the desktop has a calendar application is not ours to know: the result is ignored.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}

QDateTime NDScheduleMeeting::NextHalfHour(const QDateTime& now)
{
    const QTime time = now.time();
    const QDateTime minute(now.date(), QTime(time.hour(), time.minute()), now.timeSpec());
    // Adds 1 to 30 minutes, never 0: minute 29 adds 1, minute 30 adds 30, minute 47 adds 13. The
    // seconds were dropped above.
    return minute.addSecs(60 * (30 - time.minute() % 30));
}

QString NDScheduleMeeting::EscapeText(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const QChar c = text.at(i);
        // A single pass over the input, so the backslashes added here are not escaped again.
        switch (c.unicode())
        {
            case '\\':
                escaped += QLatin1String("\\\\");
                break;
            case ';':
                escaped += QLatin1String("\\;");
                break;
            case ',':
                escaped += QLatin1String("\\,");
                break;
            case '\r':
                // A CR LF pair is one line break.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                escaped += QLatin1String("\\n");
                break;
            case '\n':
                escaped += QLatin1String("\\n");
                break;
            case '\t':
                escaped += c;
                break;
            default:
                if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
                    escaped += c;
                break;
        }
    }
    return escaped;
}

QByteArray NDScheduleMeeting::FoldLine(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    QByteArray folded;
    folded.reserve(utf8.size() + utf8.size() / 40 + 1);
    qsizetype from = 0;
    // The first line holds 75 octets; each continuation begins with its space, so 74 more.
    qsizetype room = kFoldOctets;
    // A line of exactly 75 octets stays whole, and the cut index stays inside the array. 200 ASCII
    // octets become pieces of 75, 74 and 51.
    while (utf8.size() - from > room)
    {
        // The octet at cut would begin the next piece. If it lies inside a character, cut moves
        // back to that character's start, at most three steps, so the loop still advances.
        qsizetype cut = from + room;
        while (cut > from && IsUtf8Continuation(utf8.at(cut))) --cut;
        folded += utf8.mid(from, cut - from);
        folded += "\n ";
        from = cut;
        room = kFoldOctets - 1;
    }
    folded += utf8.mid(from);
    folded += '\n';
    return folded;
}
