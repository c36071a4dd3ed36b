// A program source of the checker's fixture. APP_STRINGS_IN_A_COMMENT is no use of a key.
#include "sample.h"

namespace
{
/* Nor is "APP_STRINGS_IN_A_BLOCK_COMMENT". */
const char* const kTable[] = {"APP_STRINGS_IN_A_TABLE", "APP_STRINGS_TRANSLATED"};
const char kQuote = '"';
}  // namespace

QString Texts()
{
    return NDTranslate("APP_STRINGS_THROUGH_NDTRANSLATE") +
           QCoreApplication::translate("QTND", "APP_STRINGS_UNFINISHED") +
           QCoreApplication::translate("QTND", "APP_STRINGS_ITSELF") +
           QCoreApplication::translate("QTND", "APP_STRINGS_OTHER_CONTEXT") +
           NDCustomizationManager::GetText("APP_STRINGS_BRANDED") + NDTranslate("Not a key") +
           QString::fromLatin1(kTable[0]) + kQuote;
}
