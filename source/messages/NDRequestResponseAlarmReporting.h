#pragma once
// The client's current alarms (processor load, bandwidth, power saving, a connection through the
// proxy), sent by the bridge to the call window as one set whenever it changes. Each entry holds
// the two texts the user is shown, in the language in force when it was made.

#include <QList>
#include <QString>
#include <optional>

#include "NDRequestResponse.h"

class NDAlarmEntry
{
public:
    // Kind 0 to 9 selects the texts (any other kind has none); level 0 none, 1 warning, 2
    // severe.
    NDAlarmEntry(int kind, int level);

    int GetKind() const { return kind; }
    // Leaves the texts as they are.
    void SetKind(int value) { kind = value; }
    int GetLevel() const { return level; }
    void SetLevel(int value) { level = value; }
    QString GetIndicator() const { return indicator; }
    void SetIndicator(const QString& value) { indicator = value; }
    QString GetRemedy() const { return remedy; }
    void SetRemedy(const QString& value) { remedy = value; }

private:
    int kind;
    int level;
    QString indicator;
    QString remedy;
};

// The entry for one client alarm type (0 to 13) in effect at a client level: types 0, 1, 3, 5,
// 10, 11, 12 and 13 give kinds 0, 2, 3, 4, 6, 7, 8 and 9; client levels 1 and 2 stay, any other
// gives 0. The other types give no entry.
std::optional<NDAlarmEntry> NDAlarmEntryFromClient(int clientType, int clientLevel);

class NDRequestResponseAlarmReporting : public NDRequestResponse
{
public:
    NDRequestResponseAlarmReporting();

    void AddAlarm(const NDAlarmEntry& entry) { alarms.append(entry); }
    QList<NDAlarmEntry> GetAlarms() const { return alarms; }

    // The largest level among the entries; 0 for none.
    static int GetHighestLevel(const QList<NDAlarmEntry>& entries);

private:
    QList<NDAlarmEntry> alarms;
};
