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

// A proxy or script address may be typed as "scheme://user:password@host...", and a password
// holds what the user typed, "/", "?", "#" and "@" included. So the user information (up to and
// with the "@") runs to the last "@" of the address and becomes "***" whenever there is user
// information: an "@" before the first "/", "?" or "#", or a ":" (user and password) before the
// last "@". Only an "@" further on in an address without either, as in a script's path, stays.
QString NDAddressWithoutUserInformation(const QString& address)
{
    // A scheme is letters first, then letters, digits, "+", "-" or "."; a "://" elsewhere is
    // part of a password.
    qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    for (qsizetype i = 0; i < schemeEnd; ++i)
    {
        const QChar c = address.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!letter && (i == 0 || !other))
        {
            schemeEnd = -1;
            break;
        }
    }
    const qsizetype authorityStart = schemeEnd <= 0 ? 0 : schemeEnd + 3;
    const qsizetype lastAt = address.lastIndexOf(u'@');
    if (lastAt < authorityStart)
        return address;
    qsizetype authorityEnd = address.size();
    for (qsizetype i = authorityStart; i < address.size(); ++i)
    {
        const QChar c = address.at(i);
        if (c == u'/' || c == u'?' || c == u'#')
        {
            authorityEnd = i;
            break;
        }
    }
    const qsizetype firstAt = address.indexOf(u'@', authorityStart);
    const qsizetype colon = address.indexOf(u':', authorityStart);
    const bool userInformation =
        firstAt < authorityEnd || (colon >= authorityStart && colon < lastAt);
    if (!userInformation)
        return address;
    return address.left(authorityStart) + QLatin1String("***") + address.mid(lastAt + 1);
}
