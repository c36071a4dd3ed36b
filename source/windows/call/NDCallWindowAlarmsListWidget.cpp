#include "NDCallWindowAlarmsListWidget.h"

#include <QIcon>
#include <QPixmap>
#include <algorithm>

#include "NDImage.h"

NDCallWindowAlarmsListWidget::NDCallWindowAlarmsListWidget(QWidget* parent)
    : NDToolBarButtonDropDownItemList(parent)
{
}

NDCallWindowAlarmsListWidget::~NDCallWindowAlarmsListWidget() = default;

void NDCallWindowAlarmsListWidget::SetAlarms(const QList<NDAlarmEntry>& entries)
{
    alarms = entries;
}

std::optional<NDAlarmEntry> NDCallWindowAlarmsListWidget::GetAlarm(int index) const
{
    if (index < 0 || index >= alarms.size())
        return std::nullopt;
    return alarms.at(index);
}

QSharedPointer<QString> NDCallWindowAlarmsListWidget::GetAlarmIconPath(int level)
{
    switch (level)
    {
        case 1:
            return QSharedPointer<QString>::create(
                QStringLiteral(":/images/call_icon_alarm_orange.png"));
        case 2:
            return QSharedPointer<QString>::create(
                QStringLiteral(":/images/call_icon_alarm_red.png"));
        default:
            return QSharedPointer<QString>::create();
    }
}

void NDCallWindowAlarmsListWidget::SetupContent()
{
    NDToolBarButtonDropDownItemListMenu* list = GetListWidget();
    // The rows of the previous opening go also when the opener did not clear them.
    list->clear();
    // Rows only when some alarm is of a shown level (1 or 2). The highest level alone would hide
    // a severe alarm behind one of a level above the shown ones.
    const bool anyShown = std::any_of(alarms.cbegin(), alarms.cend(),
                                      [](const NDAlarmEntry& a)
                                      { return !GetAlarmIconPath(a.GetLevel())->isEmpty(); });
    if (!anyShown)
        return;
    for (const NDAlarmEntry& alarm : alarms)
    {
        auto* row = new QListWidgetItem(alarm.GetIndicator());
        const QString iconPath = *GetAlarmIconPath(alarm.GetLevel());
        if (!iconPath.isEmpty())
        {
            // Through the image cache, which reads the resource on the first use.
            const NDImage picture(iconPath);
            if (const QImage* loaded = picture.GetPixmap())
                row->setIcon(QIcon(QPixmap::fromImage(*loaded)));
        }
        row->setToolTip(alarm.GetRemedy());
        list->AddItem(row, nullptr, 0, true);
    }
}
