/*
 * Passes non-null keys to Qt's translation lookup at each call.
 */
#include "NDBrandedText.h"

#include <QCoreApplication>

QString NDBrandedText(const char* key)
{
    if (key == nullptr)
        return QString();
    return QCoreApplication::translate("QTND", key);
}
