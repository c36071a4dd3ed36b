#pragma once
// The log category of the device selection modules: "App", shared with the rest of the client
// library.

#include "RuxLog.h"

RuxLogCategory DeviceSelectionLogCategory(void);
