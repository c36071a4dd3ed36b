#pragma once
// The calendar invitation of a meeting in a room: a one-event iCalendar file in the per-user data
// directory ("nabromeeting.ics", the same file for every invitation), handed to the desktop,
// whose calendar application then offers the meeting for import. The meeting starts at the next
// half hour of local time and lasts 30 minutes, with an audio reminder 15 minutes before.
//
// The texts come from the portal and go into the file as iCalendar TEXT values (escaped, long
// lines folded), and the times are written in UTC, so that any importer reads the same meeting
// without a time-zone definition. GUI thread only: the desktop's handler is started, not waited
// for. A plain class without state: make one on the stack for each invitation.

#include <QDateTime>
#include <QString>

class NDScheduleMeeting
{
public:
    // Subject (SUMMARY), description (DESCRIPTION) and location (LOCATION, the room link). True
    // when the file was written and handed to the desktop, false when it cannot be opened for
    // writing (then nothing is written and nothing started; the caller logs its own error).
    bool Do(const QString& subject, const QString& description, const QString& location);

    // Internal: Do at the given local time instead of the current one.
    bool DoAt(const QDateTime& now, const QString& subject, const QString& description,
              const QString& location);

    // Internal: the start of the meeting for a local time, the next half hour (10:29:59 gives
    // 10:30:00, 10:30:00 gives 11:00:00, 23:45 gives 00:00:00 of the next day).
    static QDateTime NextHalfHour(const QDateTime& now);
    // Internal: the value as iCalendar TEXT: backslash, semicolon and comma escaped, a line break
    // written as "\n", other control characters (which TEXT cannot hold) left out.
    static QString EscapeText(const QString& text);
    // Internal: one content line folded into lines of at most 75 octets, each continuation
    // beginning with a space; a UTF-8 sequence is never split. Every line ends with a line feed.
    static QByteArray FoldLine(const QString& line);
};
