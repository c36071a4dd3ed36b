// The alarms list offscreen: the rows each report gives (order, icons by level, texts and tool
// tips), the icon paths by level, the copy that SetAlarms keeps, the rebuild at each opening and
// the icon column's text start.

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <optional>
#include <vector>

#include "NDCallWindowAlarmsListWidget.h"
#include "NDToolbarTestSupport.h"

namespace
{
// The three colours lie far apart, so one pixel is enough to tell the red icon, the orange icon
// and the text ink from each other.
const QColor kRed(220, 20, 20);
const QColor kOrange(250, 150, 0);
const QColor kText(101, 104, 83);

// Builds a report entry from plain literals. The rows checked below depend on level, indicator and
// remedy; kind is only passed on to the entry.
NDAlarmEntry Alarm(int kind, int level, const char* indicator, const char* remedy)
{
    NDAlarmEntry entry(kind, level);
    entry.SetIndicator(QString::fromLatin1(indicator));
    entry.SetRemedy(QString::fromLatin1(remedy));
    return entry;
}

// The colour in the middle of a row's icon; invalid without an icon.
QColor IconColour(const QListWidgetItem* row)
{
    // The invalid QColor returned here equals the QColor() that the expected rows hold for an
    // alarm without icon, so one comparison covers both cases.
    if (row->icon().isNull())
        return {};
    return row->icon().pixmap(QSize(16, 16)).toImage().pixelColor(8, 8);
}

// Both icon paths are served as plain 16 by 16 pictures before each test, so the colour found in a
// row shows which path the widget chose.
class NDCallWindowAlarmsList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NDTestServePicture(cache.manager, QStringLiteral(":/images/call_icon_alarm_red.png"),
                           {16, 16}, kRed);
        NDTestServePicture(cache.manager, QStringLiteral(":/images/call_icon_alarm_orange.png"),
                           {16, 16}, kOrange);
    }

    NDTestImageCache cache;
};

// Runs one whole opening per report. A row of an unshown level appears, without icon, only beside
// an alarm of level 1 or 2: level 3 with level 2 gives two rows, level 3 alone gives none.
TEST_F(NDCallWindowAlarmsList, EachReportGivesItsRows)
{
    struct Row
    {
        const char* text;
        const char* toolTip;
        QColor icon;
    };
    const struct
    {
        const char* name;
        QList<NDAlarmEntry> alarms;
        std::vector<Row> rows;
    } cases[] = {
        {"a level-2 and a level-1 alarm in report order",
         {Alarm(2, 2, "Bandwidth low", "Close other programs"),
          Alarm(0, 1, "Processor busy", "Stop a share")},
         {{"Bandwidth low", "Close other programs", kRed},
          {"Processor busy", "Stop a share", kOrange}}},
        {"highest level 0", {Alarm(3, 0, "Power saving", "Plug in")}, {}},
        {"no alarms", {}, {}},
        {"level 3 only",
         {Alarm(4, 3, "Proxy", "Check the proxy"), Alarm(5, 3, "Other", "Nothing")},
         {}},
        {"level 3 beside level 2",
         {Alarm(4, 3, "Proxy", "Check the proxy"), Alarm(2, 2, "Bandwidth low", "Wait")},
         {{"Proxy", "Check the proxy", QColor()}, {"Bandwidth low", "Wait", kRed}}},
        {"level 0 beside level 1",
         {Alarm(3, 0, "Power saving", "Plug in"), Alarm(0, 1, "Processor busy", "Stop")},
         {{"Power saving", "Plug in", QColor()}, {"Processor busy", "Stop", kOrange}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDCallWindowAlarmsListWidget list(nullptr);
        list.GetListWidget()->SetIconColumn(true);
        list.SetAlarms(c.alarms);
        list.Setup();
        QListWidget* rows = list.GetListWidget();
        // This must be an ASSERT: the loop indexes c.rows by the widget's row number and would
        // read past its end if the list had more rows than expected.
        ASSERT_EQ(rows->count(), static_cast<int>(c.rows.size()));
        for (int i = 0; i < rows->count(); ++i)
        {
            SCOPED_TRACE(i);
            const QListWidgetItem* row = rows->item(i);
            EXPECT_EQ(row->text(), QString::fromLatin1(c.rows[i].text));
            EXPECT_EQ(row->toolTip(), QString::fromLatin1(c.rows[i].toolTip));
            EXPECT_EQ(IconColour(row), c.rows[i].icon);
            // The rows carry no user data, no flag but enabled (so they cannot be selected) and no
            // widget of their own.
            EXPECT_EQ(row->data(Qt::UserRole), QVariant());
            EXPECT_EQ(row->flags(), Qt::ItemIsEnabled);
            EXPECT_EQ(rows->itemWidget(const_cast<QListWidgetItem*>(row)), nullptr);
        }
    }
}

// Levels on both sides of the shown range, -1, 0 and 3, give an empty string.
TEST_F(NDCallWindowAlarmsList, IconPathsByLevel)
{
    const struct
    {
        int level;
        const char* path;
    } cases[] = {
        {1, ":/images/call_icon_alarm_orange.png"},
        {2, ":/images/call_icon_alarm_red.png"},
        {0, ""},
        {3, ""},
        {-1, ""},
    };
    for (const auto& c : cases)
    {
        const QSharedPointer<QString> path =
            NDCallWindowAlarmsListWidget::GetAlarmIconPath(c.level);
        // Even a level without icon gives a pointer to an empty string, never a null pointer;
        // SetupContent dereferences the result without a check.
        ASSERT_FALSE(path.isNull());
        EXPECT_EQ(*path, QString::fromLatin1(c.path)) << c.level;
    }
}

// Changes the caller's list after SetAlarms and expects the widget's copy to stay as it was, then
// opens the list repeatedly with the same, a longer and an empty report.
TEST_F(NDCallWindowAlarmsList, KeepsACopyAndRebuildsAtEachOpening)
{
    NDCallWindowAlarmsListWidget list(nullptr);
    EXPECT_EQ(list.GetAlarmCount(), 0);
    EXPECT_FALSE(list.GetAlarm(0).has_value());
    QList<NDAlarmEntry> mine{Alarm(2, 2, "Bandwidth low", "Wait")};
    list.SetAlarms(mine);
    mine[0].SetIndicator(QStringLiteral("Changed"));
    mine[0].SetLevel(1);
    mine.append(Alarm(0, 1, "Processor busy", "Stop"));
    ASSERT_EQ(list.GetAlarmCount(), 1);
    const std::optional<NDAlarmEntry> kept = list.GetAlarm(0);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->GetIndicator(), QStringLiteral("Bandwidth low"));
    EXPECT_EQ(kept->GetLevel(), 2);
    // With one alarm kept, index 1 is the first one past the end and -1 lies before the start;
    // both give nothing.
    EXPECT_FALSE(list.GetAlarm(1).has_value());
    EXPECT_FALSE(list.GetAlarm(-1).has_value());

    // Opening twice gives the same rows, not twice as many; a new report replaces them.
    list.Setup();
    list.Setup();
    ASSERT_EQ(list.GetListWidget()->count(), 1);
    // Only now do the earlier edits to mine reach the widget: two rows, the first with its new
    // text and, being of level 1 now, an orange icon.
    list.SetAlarms(mine);
    list.Setup();
    ASSERT_EQ(list.GetListWidget()->count(), 2);
    EXPECT_EQ(list.GetListWidget()->item(0)->text(), QStringLiteral("Changed"));
    EXPECT_EQ(IconColour(list.GetListWidget()->item(0)), kOrange);
    list.SetAlarms({});
    list.Setup();
    EXPECT_EQ(list.GetListWidget()->count(), 0);
}

// Paints one row through the item delegate into an image and searches its pixels, so no window has
// to be shown.
TEST_F(NDCallWindowAlarmsList, TextsStartInTheIconColumn)
{
    NDCallWindowAlarmsListWidget list(nullptr);
    list.GetListWidget()->SetIconColumn(true);
    list.SetAlarms({Alarm(2, 2, "HIH", "Wait")});
    list.Setup();
    // The row as the view paints it.
    QImage grab(200, 25, QImage::Format_ARGB32);
    // A transparent ground lets the alpha test below pass over every pixel that the delegate left
    // unpainted.
    grab.fill(Qt::transparent);
    QPainter painter(&grab);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 25);
    option.state = QStyle::State_Enabled;
    list.GetListWidget()->itemDelegate()->paint(&painter, option,
                                                list.GetListWidget()->model()->index(0, 0));
    painter.end();
    // The first column with ink of the text colour in the row, and the icon at x 7.
    int first = -1;
    // The break leaves only the inner loop; the condition first < 0 then ends the outer one, so
    // first keeps the leftmost matching column, or -1 without any match.
    for (int x = 0; x < grab.width() && first < 0; ++x)
        for (int y = 2; y < 23; ++y)
        {
            const QColor c = grab.pixelColor(x, y);
            // Each channel may differ by up to 39, which lets smoothed glyph edges count. The icon
            // cannot be taken for text: its red of 220 is 119 away from the text's 101.
            if (c.alpha() > 128 && std::abs(c.red() - kText.red()) < 40 &&
                std::abs(c.green() - kText.green()) < 40 && std::abs(c.blue() - kText.blue()) < 40)
            {
                first = x;
                break;
            }
        }
    EXPECT_GE(first, 35);
    EXPECT_LE(first, 38);
    // x 15 is the middle of a 16 pixel icon that starts at x 7, and y 12 is the middle of the 25
    // pixel row.
    EXPECT_EQ(grab.pixelColor(7 + 8, 12), kRed);
}
}  // namespace
