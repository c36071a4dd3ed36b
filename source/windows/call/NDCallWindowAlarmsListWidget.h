#pragma once
// The drop-down list of the active alarms that opens at the call window's alarm indicator. It is
// an item list that no toolbar button hosts: the call window creates it without parent, hands it
// every alarm report with SetAlarms and, when the indicator is clicked, runs Setup, places and
// shows it. Each opening lists the alarms in report order (indicator text as the row's text,
// remedy as its tool tip, a red or orange icon by level), or nothing when no alarm is of level
// 1 or 2. GUI thread only.

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <optional>

#include "NDRequestResponseAlarmReporting.h"
#include "NDToolBarButtonDropDownItemList.h"

class NDCallWindowAlarmsListWidget : public NDToolBarButtonDropDownItemList
{
    Q_OBJECT

public:
    explicit NDCallWindowAlarmsListWidget(QWidget* parent = nullptr);
    ~NDCallWindowAlarmsListWidget() override;

    // Keeps a copy until the next call.
    void SetAlarms(const QList<NDAlarmEntry>& entries);
    // Nothing for an index out of range.
    std::optional<NDAlarmEntry> GetAlarm(int index) const;
    int GetAlarmCount() const { return static_cast<int>(alarms.size()); }

    // ":/images/call_icon_alarm_orange.png" for level 1, ":/images/call_icon_alarm_red.png" for
    // level 2, empty for any other level.
    static QSharedPointer<QString> GetAlarmIconPath(int level);

    // Rebuilds the rows from the alarms.
    void SetupContent() override;

private:
    QList<NDAlarmEntry> alarms;
};
