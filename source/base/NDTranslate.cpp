/*
 * Hands the lookup to QCoreApplication, always in the one context.
 */
#include "NDTranslate.h"

#include <QCoreApplication>

QString NDTranslate(const char* text, const char* disambiguation, int n)
{
    return QCoreApplication::translate("QTND", text, disambiguation, n);
}
