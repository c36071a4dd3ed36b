// Video, layout, audio and device messages: the energy scale, the layout operations, the numeric
// validator, mute notifications from the client's report byte and the kiosk device report.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "NDMessageTestSupport.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseDeviceChanged.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseEvaluateResizeSnap.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseSetVolumeOrMute.h"

namespace
{
class NDDeviceMessagesTest : public NDMessageTest
{
};

TEST_F(NDDeviceMessagesTest, EnergyReadingsAndTheirPercentage)
{
    const struct
    {
        int value, percent;
    } cases[] = {{-48, 50}, {-96, 100}, {-100, 100}, {-120, 100},
                 {0, 0},    {5, 0},     {-1, 1},     {-95, 98}};
    for (const auto& c : cases)
    {
        NDRequestResponseQueryMicVolumeGain query;
        query.SetValue(c.value);
        EXPECT_EQ(c.percent, query.GetEnergyPercent()) << c.value;
    }
    const bool energy[] = {false, false, false, true, true, false};
    for (int type = 0; type <= 5; ++type)
    {
        NDRequestResponseQueryMicVolumeGain query;
        query.SetQueryType(type);
        EXPECT_EQ(energy[type], query.IsEnergyReading()) << type;
    }
    NDRequestResponseQueryMicVolumeGain fresh;
    EXPECT_EQ(0, fresh.GetQueryType());
    EXPECT_EQ(-1, fresh.GetValue());
}

TEST_F(NDDeviceMessagesTest, LayoutOperations)
{
    const struct
    {
        int operation, messageLimit, currentLimit;
        bool currentPreferred;
        int limit;
        bool preferred;
    } cases[] = {
        {3, -1, 4, true, 9, true},    {3, 16, 4, false, 9, false}, {0, -1, 6, false, 6, true},
        {0, 12, 6, true, 6, true},    {1, -1, 6, true, 6, false},  {2, 0, 6, true, 0, true},
        {2, 12, 6, false, 12, false}, {17, 5, 6, true, 5, true},   {-3, 7, 6, false, 7, false},
    };
    for (const auto& c : cases)
    {
        const NDConferenceLayoutChoice choice = NDRequestResponseConferenceLayout::Choose(
            c.operation, c.messageLimit, c.currentLimit, c.currentPreferred);
        EXPECT_EQ(c.limit, choice.participantLimit) << c.operation;
        EXPECT_EQ(c.preferred, choice.displayPreferred) << c.operation;
    }

    NDRequestResponseConferenceLayout read;
    read.SetLayoutOperation(4);
    read.SetParticipantLimit(8);
    read.SetDisplayPreferred(true);
    read.SetStatus(1);
    NDRequestResponseConferenceLayout copy(&read);
    EXPECT_NE(read.GetRequestId(), copy.GetRequestId());
    EXPECT_EQ(0, copy.GetStatus());
    EXPECT_EQ(4, copy.GetLayoutOperation());
    EXPECT_EQ(8, copy.GetParticipantLimit());
    EXPECT_TRUE(copy.GetDisplayPreferred());
}

TEST_F(NDDeviceMessagesTest, IntValidatorKeepsDecimalDigits)
{
    NDIntValidator validator(nullptr);
    const struct
    {
        QString input;
        QValidator::State state;
        QString output;
    } cases[] = {
        {QStringLiteral("12a3"), QValidator::Acceptable, QStringLiteral("123")},
        {QStringLiteral("12345678901"), QValidator::Invalid, QStringLiteral("12345678901")},
        {QStringLiteral("1234567890"), QValidator::Acceptable, QStringLiteral("1234567890")},
        {QString(), QValidator::Acceptable, QString()},
        {QStringLiteral("abc"), QValidator::Acceptable, QString()},
        {QStringLiteral("-4 2"), QValidator::Acceptable, QStringLiteral("42")},
        // Arabic-Indic three, four; a superscript two is a digit but not a decimal one.
        {QString::fromUtf8("\u0663\u0664x\u00b2"), QValidator::Acceptable,
         QString::fromUtf8("\u0663\u0664")},
    };
    for (const auto& c : cases)
    {
        QString input = c.input;
        int position = 2;
        EXPECT_EQ(c.state, validator.validate(input, position)) << c.input.toStdString();
        EXPECT_EQ(c.output, input) << c.input.toStdString();
        EXPECT_EQ(2, position);
    }
}

TEST_F(NDDeviceMessagesTest, MuteNotificationFromTheReportByte)
{
    const struct
    {
        uint8_t reportByte;
        int value;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {255, 0}};
    for (const auto& c : cases)
    {
        std::unique_ptr<NDRequestResponseSetVolumeOrMute> notification(
            NDRequestResponseSetVolumeOrMute::FromMuteReport(ND_VOLUME_OR_MUTE_MICROPHONE_MUTE,
                                                             c.reportByte));
        EXPECT_EQ(c.value, notification->GetValue()) << int(c.reportByte);
        EXPECT_EQ(1, notification->GetStatus());
        EXPECT_EQ(ND_VOLUME_OR_MUTE_MICROPHONE_MUTE, notification->GetDeviceType());
    }
    NDRequestResponseSetVolumeOrMute command;
    EXPECT_EQ(ND_VOLUME_OR_MUTE_NONE, command.GetDeviceType());
    EXPECT_EQ(-1, command.GetValue());
}

TEST_F(NDDeviceMessagesTest, KioskDeviceReport)
{
    NDKioskDeviceReport report{};
    report.deviceKind = 2;
    std::strcpy(report.deviceName, "USB Camera \xe9");
    const struct
    {
        uint32_t change;
        int state;
    } cases[] = {{1, 2}, {0, 1}, {2, 1}, {0xffffffffu, 1}};
    for (const auto& c : cases)
    {
        report.change = c.change;
        NDRequestResponseDeviceChanged changed(report);
        EXPECT_EQ(c.state, changed.GetState()) << c.change;
        EXPECT_EQ(QString::fromUtf8("USB Camera \u00e9"), changed.GetDeviceName());
        EXPECT_EQ(ND_REQUEST_TYPE_DEVICE_CHANGED, changed.GetRequestType());
    }
    // A name that fills its field without a NUL is read to the field's end and no further.
    std::memset(report.deviceName, 'n', sizeof report.deviceName);
    NDRequestResponseDeviceChanged full(report);
    EXPECT_EQ(QString(128, QLatin1Char('n')), full.GetDeviceName());
    EXPECT_TRUE(NDRequestResponseDeviceChanged().GetDeviceName().isEmpty());
}

TEST_F(NDDeviceMessagesTest, SizesOfTheVideoArea)
{
    NDRequestResponseEvaluateResizeSnap snap;
    EXPECT_EQ(0, snap.GetAspectRect().width());
    EXPECT_EQ(0, snap.GetAspectRect().height());
    EXPECT_EQ(0, snap.GetSnappedWidth());
    EXPECT_EQ(0, snap.GetSnappedHeight());
    snap.SetVideoRect(QRect(10, 20, 640, 360));
    EXPECT_EQ(QRect(10, 20, 640, 360), snap.GetVideoRect());
    NDRequestResponseFrameworkResize resize(1280, 720);
    EXPECT_EQ(1280u, resize.GetWidth());
    EXPECT_EQ(720u, resize.GetHeight());
}
}  // namespace
