// Alarm reports: the client's alarm types and levels to entries, the texts of every kind by key,
// texts kept in the language they were made in, and the highest level of a set.

#include "NDRequestResponseAlarmReporting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "NDMessageTestSupport.h"

namespace
{
class NDRequestResponseAlarmReportingTest : public NDMessageTest
{
};

// A catalogue that knows every key of the application's context, as a second language would.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (QByteArray(context) != "QTND" || sourceText == nullptr)
            return {};
        return QStringLiteral("de:") + QString::fromUtf8(sourceText);
    }
};

const char kCpuIndicator[] = "APP_STRINGS_CASWSTA_HIGH_CPU_INDICATOR";
const char kCpuRemedy[] = "APP_STRINGS_CASWSTA_HIGH_CPU_REMEDY";
const char kBandwidthIndicator[] = "APP_STRINGS_CASWSTA_BANDWIDTH_INDICATOR";
const char kBandwidthRemedy[] = "APP_STRINGS_CASWSTA_BANDWIDTH_REMEDY";
const char kPowerIndicator[] = "APP_STRINGS_CASWSTA_POWER_INDICATOR";
const char kPowerRemedy[] = "APP_STRINGS_CASWSTA_POWER_REMEDY";
const char kProxy[] = "APP_STRINGS_CASWSTA_USING_PROXY";

// The texts by kind; without a catalogue each key stands for itself.
const struct
{
    int kind;
    const char* indicator;
    const char* remedy;
} kTexts[] = {
    {0, kCpuIndicator, kCpuRemedy},
    {1, kBandwidthIndicator, kBandwidthRemedy},
    {2, kBandwidthIndicator, kBandwidthRemedy},
    {3, kCpuIndicator, kCpuRemedy},
    {4, kBandwidthIndicator, kBandwidthRemedy},
    {5, kCpuIndicator, kCpuRemedy},
    {6, "", ""},
    {7, kPowerIndicator, kPowerRemedy},
    {8, kPowerIndicator, kPowerRemedy},
    {9, kProxy, ""},
    {10, "", ""},
    {-1, "", ""},
};

TEST_F(NDRequestResponseAlarmReportingTest, ClientTypesAndLevelsGiveEntries)
{
    // -1: no entry.
    const int kindByType[14] = {0, 2, -1, 3, -1, 4, -1, -1, -1, -1, 6, 7, 8, 9};
    const int levelByClientLevel[4] = {0, 1, 2, 0};
    for (int type = 0; type < 14; ++type)
    {
        for (int level = 0; level < 4; ++level)
        {
            const std::optional<NDAlarmEntry> entry = NDAlarmEntryFromClient(type, level);
            if (kindByType[type] < 0)
            {
                EXPECT_FALSE(entry.has_value()) << type << " " << level;
                continue;
            }
            ASSERT_TRUE(entry.has_value()) << type << " " << level;
            EXPECT_EQ(kindByType[type], entry->GetKind()) << type;
            EXPECT_EQ(levelByClientLevel[level], entry->GetLevel()) << type << " " << level;
            // The same texts as an entry made for the kind.
            const NDAlarmEntry direct(kindByType[type], 0);
            EXPECT_EQ(direct.GetIndicator(), entry->GetIndicator()) << type;
            EXPECT_EQ(direct.GetRemedy(), entry->GetRemedy()) << type;
        }
    }
    for (int type : {-1, 14, 100})
        EXPECT_FALSE(NDAlarmEntryFromClient(type, 1).has_value()) << type;
    EXPECT_EQ(0, NDAlarmEntryFromClient(0, -1)->GetLevel());
    EXPECT_EQ(0, NDAlarmEntryFromClient(0, 7)->GetLevel());
}

TEST_F(NDRequestResponseAlarmReportingTest, EveryKindHasItsTextsAndKeepsTheLanguageItWasMadeIn)
{
    for (const auto& t : kTexts)
    {
        const NDAlarmEntry entry(t.kind, 2);
        EXPECT_EQ(QString::fromUtf8(t.indicator), entry.GetIndicator()) << t.kind;
        EXPECT_EQ(QString::fromUtf8(t.remedy), entry.GetRemedy()) << t.kind;
        EXPECT_EQ(t.kind, entry.GetKind());
        EXPECT_EQ(2, entry.GetLevel());
    }

    std::vector<NDAlarmEntry> made;
    {
        MarkingTranslator translator;
        ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        for (const auto& t : kTexts) made.emplace_back(t.kind, 1);
        QCoreApplication::removeTranslator(&translator);
    }
    for (std::size_t i = 0; i < made.size(); ++i)
    {
        const auto& t = kTexts[i];
        const QString indicator =
            *t.indicator ? QStringLiteral("de:") + QString::fromUtf8(t.indicator) : QString();
        const QString remedy =
            *t.remedy ? QStringLiteral("de:") + QString::fromUtf8(t.remedy) : QString();
        EXPECT_EQ(indicator, made[i].GetIndicator()) << t.kind;
        EXPECT_EQ(remedy, made[i].GetRemedy()) << t.kind;
    }
    // Made now, without the catalogue: the keys again.
    EXPECT_EQ(QString::fromUtf8(kProxy), NDAlarmEntry(9, 1).GetIndicator());

    // A later kind does not change the texts; copies carry them.
    NDAlarmEntry entry(7, 1);
    entry.SetKind(0);
    EXPECT_EQ(0, entry.GetKind());
    EXPECT_EQ(QString::fromUtf8(kPowerIndicator), entry.GetIndicator());
    EXPECT_EQ(QString::fromUtf8(kPowerRemedy), entry.GetRemedy());
    NDAlarmEntry copy = entry;
    copy.SetRemedy(QStringLiteral("other"));
    EXPECT_EQ(QString::fromUtf8(kPowerRemedy), entry.GetRemedy());
    EXPECT_EQ(QString::fromUtf8(kPowerIndicator), copy.GetIndicator());
}

TEST_F(NDRequestResponseAlarmReportingTest, HighestLevelOfTheSet)
{
    NDRequestResponseAlarmReporting report;
    EXPECT_EQ(ND_REQUEST_TYPE_ALARM_REPORTING, report.GetRequestType());
    EXPECT_TRUE(report.GetAlarms().isEmpty());
    EXPECT_EQ(0, NDRequestResponseAlarmReporting::GetHighestLevel(report.GetAlarms()));

    // A level the client gave as 3 is listed but raises nothing.
    report.AddAlarm(*NDAlarmEntryFromClient(0, 3));
    EXPECT_EQ(0, NDRequestResponseAlarmReporting::GetHighestLevel(report.GetAlarms()));
    report.AddAlarm(*NDAlarmEntryFromClient(3, 1));
    EXPECT_EQ(1, NDRequestResponseAlarmReporting::GetHighestLevel(report.GetAlarms()));
    report.AddAlarm(*NDAlarmEntryFromClient(13, 2));
    report.AddAlarm(*NDAlarmEntryFromClient(11, 1));
    EXPECT_EQ(2, NDRequestResponseAlarmReporting::GetHighestLevel(report.GetAlarms()));

    // In the order added; the processor alarms share their texts.
    const QList<NDAlarmEntry> alarms = report.GetAlarms();
    ASSERT_EQ(4, alarms.size());
    EXPECT_EQ(0, alarms[0].GetKind());
    EXPECT_EQ(3, alarms[1].GetKind());
    EXPECT_EQ(alarms[0].GetIndicator(), alarms[1].GetIndicator());
    EXPECT_EQ(alarms[0].GetRemedy(), alarms[1].GetRemedy());
    EXPECT_EQ(9, alarms[2].GetKind());
    EXPECT_TRUE(alarms[2].GetRemedy().isEmpty());
    EXPECT_EQ(7, alarms[3].GetKind());
    // The list handed out is a copy.
    QList<NDAlarmEntry> copy = report.GetAlarms();
    copy.clear();
    EXPECT_EQ(4, report.GetAlarms().size());
}
}  // namespace
