#include "AppConfigurationLog.h"

RuxLogCategory AppConfigurationLogCategory(void)
{
    // A later registration of the same name answers the id the first one got.
    return RuxLogRegisterCategory("App", "Main Application");
}
