#pragma once
// The log category of the configuration layers: "App", shared with the rest of the client
// library; whichever module logs first registers it.

#include "RuxLog.h"

RuxLogCategory AppConfigurationLogCategory(void);
