#include "NDRequestResponseJoinLinkAsGuest.h"

#include <QDateTime>
#include <QStringList>

namespace
{
QString Encode(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
    {
        if (c == '%')
            out += QLatin1String("%25");
        else if (c == ';')
            out += QLatin1String("%3B");
        else
            out += c;
    }
    return out;
}

// Undoes Encode; any other "%" stays as it stands, so texts stored before fields were encoded
// read as they did.
QString Decode(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const QStringView rest = QStringView(text).mid(i, 3);
        if (rest.compare(QLatin1String("%25"), Qt::CaseInsensitive) == 0)
        {
            out += '%';
            i += 2;
        }
        else if (rest.compare(QLatin1String("%3B"), Qt::CaseInsensitive) == 0)
        {
            out += ';';
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// Any number other than 0 is set; a part that is no number reads as 0.
bool Flag(const QString& part)
{
    return part.toInt(nullptr, 10) != 0;
}

QString FlagText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
}  // namespace

NDRequestResponseJoinLinkAsGuest::NDRequestResponseJoinLinkAsGuest()
    : NDRequestResponse(ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
{
}

NDRequestResponseJoinLinkAsGuest::NDRequestResponseJoinLinkAsGuest(
    const NDRequestResponseJoinLinkAsGuest& other)
    : NDRequestResponse(ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST),
      NDJoinOptions(other),
      portal(other.portal),
      roomKey(other.roomKey),
      guestName(other.guestName),
      roomPin(other.roomPin),
      joinState(other.joinState),
      versionChecked(other.versionChecked)
{
}

NDRequestResponseJoinLinkAsGuest::NDRequestResponseJoinLinkAsGuest(const QString& text)
    : NDRequestResponseJoinLinkAsGuest()
{
    const QStringList parts = text.split(';', Qt::KeepEmptyParts, Qt::CaseSensitive);
    const qsizetype n = parts.size();
    if (n > 0)
        portal = Decode(parts[0]);
    if (n > 1)
        roomKey = Decode(parts[1]);
    if (n > 2)
        roomPin = Decode(parts[2]);
    if (n > 3)
        guestName = Decode(parts[3]);
    if (n > 4)
        versionChecked = Flag(parts[4]);
    if (n > 5)
        extraText = parts[5];
    if (n > 6)
        SetInstantShare(Flag(parts[6]));
    if (n > 7)
        SetMuteMicrophone(Flag(parts[7]));
    if (n > 8)
        SetMuteCamera(Flag(parts[8]));
    if (n > 9)
        SetMuteSpeaker(Flag(parts[9]));
}

QSharedPointer<QString> NDRequestResponseJoinLinkAsGuest::Serialize() const
{
    // Joined in one pass: a "%1" typed into a name must stay as typed.
    const QStringList parts = {
        Encode(portal),
        Encode(roomKey),
        QString(),
        Encode(guestName),
        FlagText(versionChecked),
        QDateTime::currentDateTime().toString(Qt::TextDate),
        FlagText(GetInstantShare()),
        FlagText(GetMuteMicrophone()),
        FlagText(GetMuteCamera()),
        FlagText(GetMuteSpeaker()),
    };
    return QSharedPointer<QString>::create(parts.join(';'));
}
