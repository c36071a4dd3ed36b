#include "NDRequestResponseSoftwareUpdate.h"

#include <QStringList>
#include <QUrl>

NDRequestResponseSoftwareUpdate::NDRequestResponseSoftwareUpdate()
    : NDRequestResponse(ND_REQUEST_TYPE_SOFTWARE_UPDATE)
{
}

QString NDRequestResponseSoftwareUpdate::HostOfUrl(const QString& url)
{
    return QUrl(url, QUrl::StrictMode).host();
}

namespace
{
constexpr const char* kVersionTagPrefix = "TAG_ND_";
}  // namespace

bool NDParseVersionTag(const QString& tag, QStringList* parts)
{
    const QString prefix = QString::fromLatin1(kVersionTagPrefix);
    if (!tag.startsWith(prefix, Qt::CaseSensitive))
        return false;
    QStringList split = tag.mid(prefix.size()).split(QLatin1Char('_'), Qt::KeepEmptyParts);
    QString digits;
    for (const QChar c : split.last())
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    split.last() = digits;
    if (parts != nullptr)
        *parts = split;
    return true;
}

bool NDIsVersionDifferent(const QString& a, const QString& b)
{
    QStringList partsA;
    QStringList partsB;
    if (!NDParseVersionTag(a, &partsA) || !NDParseVersionTag(b, &partsB))
        return false;
    if (partsA.size() < partsB.size())
        return false;
    for (qsizetype i = 0; i < partsB.size(); ++i)
        if (partsA[i].toInt() != partsB[i].toInt())
            return true;
    return false;
}

QSharedPointer<QString> NDVersionTagToText(const QString& tag)
{
    const QString prefix = QString::fromLatin1(kVersionTagPrefix);
    if (!tag.startsWith(prefix, Qt::CaseSensitive))
        return QSharedPointer<QString>::create(tag);
    return QSharedPointer<QString>::create(
        tag.mid(prefix.size()).replace(QLatin1Char('_'), QLatin1Char('.')));
}
