#include "NDRequestResponseGetOrUpdateConfiguration.h"

#include <QStringList>

namespace
{
QString FieldText(const QString& value)
{
    return value;
}
QString FieldText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
QString FieldText(int value)
{
    return QString::number(value);
}
QString FieldText(float value)
{
    return QString::number(value);
}
}  // namespace

NDRequestResponseGetOrUpdateConfiguration::NDRequestResponseGetOrUpdateConfiguration()
    : NDRequestResponse(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)
{
}

void NDRequestResponseGetOrUpdateConfiguration::SetVideoFlagsFromPreference(int preference)
{
    VideoBestQuality_ = preference == 0;
    VideoBestFrameRate_ = preference == 1;
    VideoBestResolution_ = preference == 2;
    VideoLimitedBandwidth_ = preference == 3;
    Video360p30_ = preference == 4;
    Video450p30_ = preference == 10;
    Video720p15_ = preference == 11;
    Video720p30_ = preference == 12;
    Video1080p30_ = preference == 20;
}

int NDRequestResponseGetOrUpdateConfiguration::VideoPreferenceFromFlags(int current) const
{
    const struct
    {
        bool set;
        int value;
    } order[] = {
        {Video450p30_, 10},        {Video720p15_, 11},          {Video720p30_, 12},
        {Video1080p30_, 20},       {VideoBestFrameRate_, 1},    {VideoBestQuality_, 0},
        {VideoBestResolution_, 2}, {VideoLimitedBandwidth_, 3}, {Video360p30_, 4},
    };
    for (const auto& flag : order)
        if (flag.set)
            return flag.value;
    return current;
}

QString NDRequestResponseGetOrUpdateConfiguration::DebugString() const
{
    QStringList lines;
    lines << QString("GoucRequestType=(%1)").arg(goucRequestType);
    // The two secrets are never printed.
#define ND_GOUC_PRINT(name, type, initial)                                    \
    lines << QString("%1=(%2)").arg(                                          \
        QStringLiteral(#name),                                                \
        (QStringLiteral(#name) == QLatin1String("NetworkWebProxyPassword") || \
         QStringLiteral(#name) == QLatin1String("NetworkHomeServerPassword")) \
            ? QStringLiteral("XXXX")                                          \
            : FieldText(name##_));
    ND_GOUC_FIELDS(ND_GOUC_PRINT)
#undef ND_GOUC_PRINT
#define ND_GOUC_PRINT_LIST(name) \
    lines << QString("%1=(%2 devices)").arg(QStringLiteral(#name)).arg(name##_.Get().size());
    ND_GOUC_DEVICE_LISTS(ND_GOUC_PRINT_LIST)
#undef ND_GOUC_PRINT_LIST
    return lines.join(' ');
}
