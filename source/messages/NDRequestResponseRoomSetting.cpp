/*
 * Makes and recognises the masks that stand in for a PIN.
 */
#include "NDRequestResponseRoomSetting.h"

#include <QRandomGenerator>

QString NDRequestResponseRoomSetting::PinResultValue(int operation, bool pinSet)
{
    if (operation != 2 || !pinSet)
        return QString();
    // The upper bound is exclusive. A random length keeps the mask from telling how long the PIN
    // is.
    return QString(QRandomGenerator::global()->bounded(8, 18), QChar('@'));
}

bool NDRequestResponseRoomSetting::IsPinMask(const QString& text)
{
    // An empty text would pass the loop below and count as a mask.
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c != '@')
            return false;
    return true;
}
