#include "NDRequestResponseLanguageChanged.h"

NDRequestResponseLanguageChanged::NDRequestResponseLanguageChanged()
    : NDRequestResponse(ND_REQUEST_TYPE_LANGUAGE_CHANGED)
{
}
