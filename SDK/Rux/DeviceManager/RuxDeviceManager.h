#pragma once
// The device-manager module: the SDK's device objects (cameras, microphones, the window, desktop
// and file capturers; speakers as they come). RuxDeviceManagerInitialize switches on, in
// order, the Utils and Os modules, this module's own entry (log category "RuxDeviceManager",
// "Manages audio & video devices", and the module mutex) and the device kinds' modules, reference
// counted; RuxDeviceManagerUninitialize undoes one initialisation, in reverse order.
//
// The module mutex is one process-wide recursive mutex that device code of several kinds shares.

#include "RuxLog.h"
#include "RuxMutex.h"

extern RuxLogCategory g_ruxDeviceManagerLogCategory;

bool RuxDeviceManagerInitialize(void);
void RuxDeviceManagerUninitialize(void);
// Null while the module is not initialised.
RuxMutex* RuxDeviceManagerGetMutex(void);
